/*
 * Checks the module lookup on this test binary and a shared library: findModule must find the
 * module holding an address with its file name and base, and moduleOffset the distance from that
 * base. dladdr gives the independent answer for a library function.
 */
#include "platform/module_lookup.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/executable_path.h"

namespace velmora {
namespace {

int functionOfThisBinary() {
    return 7;
}

TEST(ModuleLookup, FindsTheExecutableAndSharedLibraries) {
    prepareModuleLookup();
    const std::string executable = executablePath();
    // The executable's file name is everything after its last slash, the form findModule reports.
    const std::string executableName = executable.substr(executable.rfind('/') + 1);

    const auto own = reinterpret_cast<std::uint64_t>(&functionOfThisBinary);
    const ModuleInfo program = findModule(own);
    ASSERT_TRUE(program.found);
    EXPECT_EQ(std::string(program.name), executableName);
    EXPECT_EQ(mainProgram().base, program.base);
    EXPECT_EQ(moduleOffset(program, own), own - program.base);

    // The loader's own answer for a libm function names the same module.
    double (*cosine)(double) = &std::cos;
    const auto address = reinterpret_cast<std::uint64_t>(cosine);
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(address), &info), 0);
    const ModuleInfo library = findModule(address);
    ASSERT_TRUE(library.found);
    EXPECT_EQ(std::string(library.name), std::string(fileNameOf(info.dli_fname)));
    EXPECT_EQ(library.base + moduleOffset(library, address), address);
}

TEST(ModuleLookup, AddressesOutsideEveryModule) {
    const ModuleInfo none = findModule(16);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(moduleOffset(none, 16), kNoModuleOffset);
    // A hand-made module at base 0x1000: the base itself gives kNoModuleOffset, so only addresses
    // above the base get an offset, 0x1010 giving 0x10.
    ModuleInfo above{true, "x", 0x1000};
    EXPECT_EQ(moduleOffset(above, 0x1000), kNoModuleOffset);
    EXPECT_EQ(moduleOffset(above, 0x1010), 0x10u);
}

TEST(ModuleLookup, FileNames) {
    EXPECT_STREQ(fileNameOf("/usr/lib/libc.so.6"), "libc.so.6");
    EXPECT_STREQ(fileNameOf("plain"), "plain");
    EXPECT_STREQ(fileNameOf("C:\\dir\\app.exe"), "C:\\dir\\app.exe");
    // Only slashes split a path, so a Windows path stays whole and a trailing slash leaves an
    // empty name.
    EXPECT_STREQ(fileNameOf("dir/"), "");
}

}  // namespace
}  // namespace velmora
