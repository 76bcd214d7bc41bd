#include "support/pe_image_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/command_output.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

// pefile comes from the Debian package, so the system interpreter is used rather than
// whichever python3 comes first on the PATH.
constexpr const char* kPython = "/usr/bin/python3";

// pefile's reading of a file: "<magic> <signature> <file version MS> <LS> <FileVersion string>
// <warning count>". Its warning that a file is mostly zero bytes is a malware heuristic that
// every small, section-aligned executable trips, so it is not counted.
std::string readWithPefile(const std::string& path) {
    const std::string script =
        "import pefile, sys\n"
        "pe = pefile.PE(sys.argv[1])\n"
        "info = pe.VS_FIXEDFILEINFO[0]\n"
        "strings = [t.entries for f in pe.FileInfo[0] if f.Key == b\"StringFileInfo\" for t in "
        "f.StringTable]\n"
        "warnings = [w for w in pe.get_warnings() if not w.startswith(\"Byte 0x00 makes up\")]\n"
        "print(pe.OPTIONAL_HEADER.Magic, info.Signature, info.FileVersionMS, info.FileVersionLS,"
        " strings[0][b\"FileVersion\"].decode(), len(warnings))\n";
    const std::string command = std::string(kPython) + " -c '" + script + "' '" + path + "' 2>&1";
    return test::commandOutput(command);
}

TEST(PeImageWriter, PefileReadsTheVersionResourceWithoutWarnings) {
    struct Case {
        test::PeImageOptions options;
        const char* expected;
    };
    const Case cases[] = {
        {{.version = {1, 8, 3, 0}}, "267 4277077181 65544 196608 1.8.3.0 0\n"},
        {{.version = {2, 0, 17, 65535}, .pe32Plus = true},
         "523 4277077181 131072 1179647 2.0.17.65535 0\n"},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.file("Velmora.exe");
        ASSERT_TRUE(test::writePeImage(path, c.options));
        EXPECT_EQ(readWithPefile(path), c.expected);
    }
}

}  // namespace
}  // namespace velmora
