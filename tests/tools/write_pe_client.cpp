// write_pe_client <path> <major.minor.build.revision>
// Writes a small Windows executable with that file version in its version resource, standing in
// for an installed or released desktop client.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "support/pe_image_writer.h"

namespace {

// Exactly four dot-separated decimal parts, each 0 to 65535.
bool parseVersion(std::string_view text, velmora::FileVersion& version) {
    std::uint16_t* parts[] = {&version.major, &version.minor, &version.build, &version.revision};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0) return false;
        const std::string_view part = text.substr(0, dot);
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (error != std::errc() || end != part.data() + part.size()) return false;
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    velmora::FileVersion version;
    if (argc != 3 || !parseVersion(argv[2], version)) {
        std::fprintf(stderr, "usage: write_pe_client <path> <major.minor.build.revision>\n");
        return 2;
    }
    if (!velmora::test::writePeImage(argv[1], {.version = version})) {
        std::fprintf(stderr, "write_pe_client: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
