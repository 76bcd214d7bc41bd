// Archives written through the module, read back by outside tools: unzip -t, zipinfo, Python's
// zipfile (zip_oracle.py, which also checks the raw local headers and descriptors), and two
// strict streaming readers that never look at the central directory: a walk by the format's
// rules (zip_oracle.py --stream) and Java's ZipInputStream.
#include "zip_fixture.h"

#include <zlib.h>

#include <sstream>

namespace velmora {
namespace {

using ZipOracleTest = testing::ZipFixture;

struct Entry {
    std::string given;   // the name handed to the module
    std::string stored;  // the name the archive must hold (valid UTF-8)
    bool folder = false;
    std::string content;
    std::size_t blocks = 1;  // the content goes in this many writes
};

struct Case {
    std::string title;
    std::vector<Entry> entries;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

std::string crcText(const std::string& content) {
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size());
    char text[9];
    std::snprintf(text, sizeof(text), "%08lx", crc);
    return text;
}

// Words with some variety, so deflate has something to find.
std::string text(std::size_t size) {
    static const char* const words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon "};
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        out += words[(i * 7 + i / 3) % 5];
    }
    out.resize(size);
    return out;
}

std::vector<std::string> blocksOf(const std::string& content, std::size_t count) {
    std::vector<std::string> blocks;
    std::size_t step = content.empty() ? 0 : (content.size() + count - 1) / count;
    for (std::size_t at = 0; at < content.size(); at += step) {
        blocks.push_back(content.substr(at, step));
    }
    return blocks;
}

TEST_F(ZipOracleTest, OutsideToolsReadEveryArchive) {
    const Case cases[] = {
        {"no entry", {}},
        {"one empty file", {{"empty.txt", "empty.txt", false, ""}}},
        {"empty folders",
         {{"a", "a/", true, ""}, {"a\\b\\", "a/b/", true, ""}, {"c/", "c/", true, ""}}},
        {"UTF-8 name", {{"Fotos\\Überblick – 日本.txt", "Fotos/Überblick – 日本.txt", false, "x"}}},
        // Node names are the service's: bytes that are no UTF-8 (Latin-1, a cut sequence, an
        // overlong "/", a surrogate, a lone continuation byte) are written as %XX.
        {"names that are not UTF-8",
         {{"caf\xe9.txt", "caf%E9.txt", false, "latin"},
          {"cut\xe6\x97", "cut%E6%97", false, ""},
          {"a\xc0\xaf" "b", "a%C0%AFb", false, "overlong"},
          {"s\xed\xa0\x80", "s%ED%A0%80", false, "surrogate"},
          {"dir\x80", "dir%80/", true, ""},
          {"ok 日\xff.txt", "ok 日%FF.txt", false, text(3000)}}},
        {"one byte", {{"one", "one", false, "1"}}},
        {"exactly 64 KiB", {{"dir/64k.txt", "dir/64k.txt", false, text(65536), 3}}},
        {"mixed",
         {{"top/", "top/", true, ""},
          {"top\\file.txt", "top/file.txt", false, text(5000), 2},
          {"top/empty", "top/empty", false, ""},
          {"top/sub", "top/sub/", true, ""}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string archive = path("case" + std::to_string(index++) + ".zip");
        const int32_t id = open(archive);
        ASSERT_GT(id, 0);
        for (const Entry& entry : c.entries) {
            if (entry.folder) {
                EXPECT_EQ(call([&](auto done) { zip_->entryFolder(id, entry.given, done); }), 0);
                continue;
            }
            for (int32_t result : writeEntry(id, entry.given, blocksOf(entry.content,
                                                                        entry.blocks))) {
                EXPECT_EQ(result, 0);
            }
        }
        ASSERT_EQ(close(id), 0);

        const std::string tested = unzipTest(archive);
        if (c.entries.empty()) {
            EXPECT_NE(tested.find("zipfile is empty"), std::string::npos) << tested;
        } else {
            EXPECT_NE(tested.find("No errors detected in compressed data"), std::string::npos)
                << tested;
            EXPECT_NE(tested.find("rc=0"), std::string::npos) << tested;
        }

        std::string names;
        for (const Entry& entry : c.entries) {
            names += entry.stored + "\n";
        }
        if (!c.entries.empty()) {
            EXPECT_EQ(test::commandOutput("zipinfo -1 " + quoted(archive)), names);
            // Every entry names Unix as its host, matching its Unix modes.
            const std::string details = test::commandOutput("zipinfo -v " + quoted(archive));
            std::size_t unixHosts = 0;
            for (const std::string& line : split(details, '\n')) {
                unixHosts += line.find("operating system of origin:") != std::string::npos &&
                             line.find("Unix") != std::string::npos;
            }
            EXPECT_EQ(unixHosts, c.entries.size()) << details;
            EXPECT_EQ(details.find("error"), std::string::npos) << details;
        }

        // Both streaming readers see every entry, in order, with its content.
        std::string streamed;
        for (const Entry& entry : c.entries) {
            streamed += entry.stored + "|" + std::to_string(entry.content.size()) + "|" +
                        crcText(entry.content) + "\n";
        }
        const std::string count = std::to_string(c.entries.size()) + "\n";
        EXPECT_EQ(streamReading(archive), streamed + "stream-count=" + count);
        EXPECT_EQ(javaReading(archive), streamed + "java-count=" + count);

        const std::vector<std::string> lines = split(pythonReading(archive), '\n');
        ASSERT_EQ(lines.size(), c.entries.size() + 1) << pythonReading(archive);
        EXPECT_EQ(lines[0], "count=" + std::to_string(c.entries.size()));
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& entry = c.entries[i];
            SCOPED_TRACE(entry.stored);
            const std::vector<std::string> row = split(lines[i + 1], '|');
            ASSERT_EQ(row.size(), 12u) << lines[i + 1];
            const bool empty = entry.content.empty();
            EXPECT_EQ(row[0], entry.stored);
            // An entry without data is stored, with its sizes in its local header and no
            // descriptor; one with data is deflated and followed by a 16-byte descriptor.
            EXPECT_EQ(row[1], empty ? "0" : "8");
            EXPECT_EQ(row[2], empty ? "0x800" : "0x808");
            EXPECT_EQ(row[3], std::to_string(entry.content.size()));
            if (empty) {
                EXPECT_EQ(row[4], "0");
            }
            EXPECT_EQ(row[5], crcText(entry.content));
            // Unix host with Unix modes (and the MS-DOS directory bit for folders).
            EXPECT_EQ(row[6], entry.folder ? "0x41ed0010" : "0x81a40000");
            EXPECT_EQ(row[7], "3");
            EXPECT_EQ(row[8], "45");
            EXPECT_EQ(row[9], empty ? "0/0x800/0/0/0" : "8/0x808/0/0/0");
            EXPECT_EQ(row[10], empty ? "none" : "ok16");
            const int age = std::stoi(row[11]);
            EXPECT_GE(age, -5);
            EXPECT_LE(age, 600);
            if (!entry.folder) {
                EXPECT_EQ(test::commandOutput("unzip -p " + quoted(archive) + " " +
                                              quoted(entry.stored)),
                          entry.content);
            }
        }
    }
}

// The local header announces ZIP64 sizes only for an entry announced as larger than 32 bits can
// count, and the descriptor's length follows the header: Java's streaming reader takes that
// length from the sizes it actually read, so any entry whose data fits 32 bits must end in a
// 16-byte descriptor, even when its announced size is where deflate's worst case (zlib's
// deflateBound, from 4,293,656,835 bytes on) passes 32 bits. The data itself is small: what is
// checked is what the announcement alone does.
TEST_F(ZipOracleTest, OnlyEntriesAnnouncedPast32BitsCarryZip64Sizes) {
    struct Case {
        const char* title;
        uint64_t expected;
        bool zip64;
    };
    const Case cases[] = {
        {"unknown", ZipModule::kUnknownSize, false},
        {"small", 11, false},
        {"deflate's bound passes 32 bits", 4293656835u, false},
        {"just below 4 GiB", 0xFFFFFFFEu, false},
        {"exactly 0xFFFFFFFF", 0xFFFFFFFFu, false},
        {"past 32 bits", uint64_t{1} << 32, true},
    };
    const std::string content = text(5000);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string archive = path("announced" + std::to_string(index++) + ".zip");
        const int32_t id = open(archive);
        ASSERT_GT(id, 0);
        testing::ZipResults all = results();
        zip_->entryOpen(id, "e.txt", all.next(), c.expected);
        zip_->entryWrite(id, std::vector<uint8_t>(content.begin(), content.end()), all.next());
        zip_->entryClose(id, all.next());
        EXPECT_EQ(all.wait(), (std::vector<int32_t>{0, 0, 0}));
        ASSERT_EQ(close(id), 0);

        const std::string tested = unzipTest(archive);
        EXPECT_NE(tested.find("No errors detected in compressed data"), std::string::npos)
            << tested;
        const std::vector<std::string> lines = split(pythonReading(archive), '\n');
        ASSERT_EQ(lines.size(), 2u);
        const std::vector<std::string> row = split(lines[1], '|');
        ASSERT_EQ(row.size(), 12u) << lines[1];
        EXPECT_EQ(row[3], std::to_string(content.size()));
        EXPECT_EQ(row[9], c.zip64 ? "8/0x808/0/0/0/zip64" : "8/0x808/0/0/0");
        EXPECT_EQ(row[10], c.zip64 ? "ok24" : "ok16");
        const std::string line = "e.txt|5000|" + crcText(content) + "\n";
        EXPECT_EQ(streamReading(archive), line + "stream-count=1\n");
        if (!c.zip64) {
            // (An entry announced past 32 bits is read by Java when its data is that large.)
            EXPECT_EQ(javaReading(archive), line + "java-count=1\n");
        }
    }
}

// Bytes written into an entry named like a folder are refused: readers would take it for a
// folder and drop them. The entry stays an empty folder and the archive reads everywhere.
TEST_F(ZipOracleTest, DataForAFolderEntryIsRefused) {
    const std::string archive = path("folder.zip");
    const int32_t id = open(archive);
    ASSERT_GT(id, 0);
    for (const std::string name : {"dir/", "a\\b\\"}) {
        SCOPED_TRACE(name);
        testing::ZipResults all = results();
        zip_->entryOpen(id, name, all.next());
        zip_->entryWrite(id, {'d', 'a', 't', 'a'}, all.next());
        zip_->entryClose(id, all.next());
        EXPECT_EQ(all.wait(), (std::vector<int32_t>{0, -8, 0}));
    }
    ASSERT_EQ(writeEntry(id, "after.txt", {"after"}), (std::vector<int32_t>{0, 0, 0}));
    ASSERT_EQ(close(id), 0);
    const std::string tested = unzipTest(archive);
    EXPECT_NE(tested.find("No errors detected in compressed data"), std::string::npos) << tested;
    const std::string entries =
        "dir/|0|00000000\na/b/|0|00000000\nafter.txt|5|" + crcText("after") + "\n";
    EXPECT_EQ(streamReading(archive), entries + "stream-count=3\n");
    EXPECT_EQ(javaReading(archive), entries + "java-count=3\n");
    const std::string listing = pythonReading(archive);
    EXPECT_NE(listing.find("\ndir/|0|0x800|0|0|00000000|0x41ed0010|"), std::string::npos)
        << listing;
}

}  // namespace
}  // namespace velmora
