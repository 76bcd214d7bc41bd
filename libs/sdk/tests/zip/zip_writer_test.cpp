// The writer on its own, over the C runtime's stream functions on real files.
#include "support/c_library_allocator.h"
#include "support/command_output.h"
#include "support/temp_folder.h"
#include "support/zip_readers.h"
#include "zip/zip_writer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The table is a function-local static, built once and returned by reference, so every writer made
// in these tests shares one instance that outlives it. Its five callbacks open, write, close, seek
// and tell, all over C stdio streams.
const ZipFileFunctions& stdioFiles() {
    static const ZipFileFunctions files{
        [](const char* name, const char* mode) -> void* { return std::fopen(name, mode); },
        [](const void* data, std::size_t size, std::size_t count, void* stream) {
            return std::fwrite(data, size, count, static_cast<FILE*>(stream));
        },
        [](void* stream) { return std::fclose(static_cast<FILE*>(stream)); },
        [](void* stream, int64_t offset, int origin) {
            // fseeko and ftello take and return off_t rather than long, so seek and tell positions
            // are not bound to a long's range.
            return fseeko(static_cast<FILE*>(stream), offset, origin);
        },
        [](void* stream) -> int64_t { return ftello(static_cast<FILE*>(stream)); },
    };
    return files;
}

class ZipWriterTest : public ::testing::Test {
protected:
    // The level defaults to 6 and the mode is always 'w'. The name resolves inside the test's
    // temporary folder.
    std::unique_ptr<ZipWriter> create(const std::string& name, int level = 6) {
        return ZipWriter::open(temp_.file(name), level, 'w', stdioFiles());
    }
    int write(ZipWriter& writer, const std::string& bytes) {
        return writer.entryWrite(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Python's zipfile listing (see zip_oracle.py).
    std::string reading(const std::string& name) {
        // stderr is merged into the captured text, so a Python traceback shows up in a failed
        // comparison instead of being lost.
        return test::commandOutput("python3 '" VELMORA_TEST_SOURCE_DIR
                                   "/libs/sdk/tests/zip/zip_oracle.py' '" +
                                   temp_.file(name) + "' 2>&1");
    }
    std::string unzipTest(const std::string& name) {
        // The shell appends unzip's exit status as "rc=N", so callers can check "rc=0" as well as
        // unzip's own summary line.
        return test::commandOutput("unzip -t '" + temp_.file(name) + "' 2>&1; echo rc=$?");
    }

    // Every archive and extraction folder lives here. UnsafeNamesAreRefusedAndChangeNothing lists
    // its top level, so stray files written here would fail that check.
    test::TempFolder temp_;
};

TEST_F(ZipWriterTest, OpenTakesOnlyANameAValidLevelAndModeW) {
    struct Case {
        std::string name;
        int level;
        char mode;
        bool opens;
    };
    // Levels -1 through 10 open and 11 or more are refused. An empty name and every mode but 'w'
    // are refused too.
    const Case cases[] = {
        {"a.zip", 6, 'w', true},  {"a.zip", -1, 'w', true}, {"a.zip", 0, 'w', true},
        {"a.zip", 10, 'w', true}, {"a.zip", 11, 'w', false}, {"a.zip", 15, 'w', false},
        {"", 6, 'w', false},      {"a.zip", 6, 'r', false},  {"a.zip", 6, 'a', false},
        {"a.zip", 6, 'd', false}, {"a.zip", 6, 'x', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.mode) + " " + std::to_string(c.level) + " " + c.name);
        auto writer = ZipWriter::open(c.name.empty() ? "" : temp_.file(c.name), c.level, c.mode,
                                      stdioFiles());
        EXPECT_EQ(writer != nullptr, c.opens);
        if (writer) {
            // Only writers that opened are closed, so each case leaves no open stream behind.
            writer->close();
        }
    }
    // The parent folder does not exist, so opening the file fails and open returns null rather
    // than a writer.
    EXPECT_EQ(ZipWriter::open(temp_.file("missing/a.zip"), 6, 'w', stdioFiles()), nullptr);
}

// Level 0 deflates without compressing (stored data would need its CRC and sizes ahead of it,
// which a writer that cannot seek does not know); level -1 means 6. Either way an entry without
// bytes is stored, complete in its local header.
TEST_F(ZipWriterTest, LevelChoosesTheCompression) {
    // The same two entries are written at level 0 and at level -1, into separate archives.
    for (int level : {0, -1}) {
        SCOPED_TRACE(level);
        const std::string name = "level" + std::to_string(level) + ".zip";
        auto writer = create(name, level);
        ASSERT_TRUE(writer);
        const std::string text(10000, 'a');
        ASSERT_EQ(writer->entryOpen("text"), 0);
        ASSERT_EQ(write(*writer, text), 0);
        ASSERT_EQ(write(*writer, text), 0);
        ASSERT_EQ(writer->entryClose(), 0);
        ASSERT_EQ(writer->entryOpen("empty"), 0);
        // A null pointer with zero length and an empty string are both accepted and add no bytes,
        // so "empty" is stored (method 0, flags 0x800, no descriptor bit).
        ASSERT_EQ(writer->entryWrite(nullptr, 0), 0);
        ASSERT_EQ(write(*writer, ""), 0);
        ASSERT_EQ(writer->entryClose(), 0);
        writer->close();
        const std::string listing = reading(name);
        // The row reads name|method|flags|size|compressed size. At level 0 the 20000 bytes go out
        // as deflate's uncompressed blocks, so the compressed size is slightly above 20000 and
        // starts with "200". At level -1 it is not checked.
        const std::string textRow = level == 0 ? "text|8|0x808|20000|200" : "text|8|0x808|20000|";
        EXPECT_NE(listing.find(textRow), std::string::npos) << listing;
        EXPECT_NE(listing.find("empty|0|0x800|0|0|00000000|"), std::string::npos) << listing;
        EXPECT_NE(unzipTest(name).find("rc=0"), std::string::npos);
        EXPECT_NE(test::streamZipReading(temp_.file(name)).find("stream-count=2"),
                  std::string::npos);
    }
}

TEST_F(ZipWriterTest, UnsafeNamesAreRefusedAndChangeNothing) {
    // In the names that are kept, ".." appears only inside a longer component, and a colon only
    // after the first character.
    const std::string safe[] = {"a..b", "..a", "x/.../y", ".hidden", "dir\\file", "a/b/c.txt",
                                "C", "1:2"};
    const std::string refused[] = {"",
                                   "..",
                                   "../x",
                                   "a/../../x",
                                   "a\\..\\..\\x",
                                   "a/..",
                                   "/etc/x",
                                   "\\etc\\x",
                                   "C:x",
                                   "c:\\x",
                                   "z:/x",
                                   std::string("a\0b", 3),
                                   std::string(65536, 'n')};
    auto writer = create("names.zip");
    ASSERT_TRUE(writer);
    std::string expected;
    for (const std::string& name : safe) {
        EXPECT_EQ(writer->entryOpen(name), 0) << name;
        // A refused name leaves the open entry as it was.
        EXPECT_EQ(writer->entryOpen(refused[expected.size() % std::size(refused)]),
                  kZipInvalidEntryName);
        EXPECT_EQ(write(*writer, name), 0);
        EXPECT_EQ(writer->entryClose(), 0);
        std::string stored = name;
        // Stored names use '/' wherever the given name has '\\', which is what zipinfo lists.
        std::replace(stored.begin(), stored.end(), '\\', '/');
        expected += stored + "\n";
    }
    for (const std::string& name : refused) {
        EXPECT_EQ(writer->entryOpen(name), kZipInvalidEntryName) << name;
        // After a refused open, no entry is open, so closing reports kZipNotInitialized rather
        // than completing anything.
        EXPECT_EQ(writer->entryClose(), kZipNotInitialized);
    }
    writer->close();
    const std::string archive = temp_.file("names.zip");
    EXPECT_EQ(test::commandOutput("zipinfo -1 '" + archive + "'"), expected);
    // Extracted by both tools, nothing lands outside the target folder.
    std::filesystem::create_directories(temp_.path() / "in/unzip");
    std::filesystem::create_directories(temp_.path() / "in/python");
    test::commandOutput("cd '" + temp_.file("in/unzip") + "' && unzip -qo '" + archive + "'");
    test::commandOutput("cd '" + temp_.file("in/python") +
                        "' && python3 -c 'import zipfile,sys; "
                        "zipfile.ZipFile(sys.argv[1]).extractall()' '" + archive + "'");
    std::vector<std::string> top;
    // Only "in" and "names.zip" may sit at the top level. Anything else would mean an extraction
    // wrote outside its own folder.
    for (const auto& item : std::filesystem::directory_iterator(temp_.path())) {
        top.push_back(item.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"in", "names.zip"}));
    // The backslash name was extracted as a real subfolder, and "..." was kept as an ordinary
    // folder name.
    EXPECT_TRUE(std::filesystem::exists(temp_.path() / "in/unzip/dir/file"));
    EXPECT_TRUE(std::filesystem::exists(temp_.path() / "in/python/x/.../y"));
}

TEST_F(ZipWriterTest, EntryOperationsNeedAnOpenEntry) {
    auto writer = create("a.zip");
    ASSERT_TRUE(writer);
    // Writing or closing before any entry is opened returns kZipNotInitialized, and so does a
    // second close of the same entry.
    EXPECT_EQ(write(*writer, "x"), kZipNotInitialized);
    EXPECT_EQ(writer->entryClose(), kZipNotInitialized);
    ASSERT_EQ(writer->entryOpen("a"), 0);
    ASSERT_EQ(writer->entryClose(), 0);
    EXPECT_EQ(writer->entryClose(), kZipNotInitialized);
    EXPECT_EQ(write(*writer, "x"), kZipNotInitialized);
    writer->close();
    // Once the archive is closed, opening an entry returns kZipInvalidMode rather than
    // kZipNotInitialized.
    EXPECT_EQ(writer->entryOpen("late"), kZipInvalidMode);
    EXPECT_EQ(std::string(zipResultText(kZipInvalidEntryName)), "invalid entry name");
}

TEST_F(ZipWriterTest, AlreadyCompressedDataIsNotSupported) {
    // The flagged level passes open, and the refusal comes only when an entry is opened.
    auto writer = create("a.zip", 6 | ZipWriter::kCompressedDataFlag);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->entryOpen("a"), kZipInvalidLevel);
    writer->close();
}

// An entry left open when the next one opens, or when the archive closes, is completed, so
// every header in the file belongs to a whole entry that the directory lists; readers that walk
// the file from the front would otherwise stop at the unfinished one.
TEST_F(ZipWriterTest, EntriesLeftOpenAreCompleted) {
    auto writer = create("a.zip");
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->entryOpen("abandoned"), 0);
    ASSERT_EQ(write(*writer, std::string(300000, 'q')), 0);
    // Opening "kept" while "abandoned" is still open completes "abandoned", whose listing then
    // shows all 300000 bytes.
    ASSERT_EQ(writer->entryOpen("kept"), 0);
    ASSERT_EQ(write(*writer, "kept"), 0);
    ASSERT_EQ(writer->entryClose(), 0);
    ASSERT_EQ(writer->entryOpen("open at the close"), 0);
    ASSERT_EQ(write(*writer, "last"), 0);
    // close completes the entry that is still open, giving count=3 and a 4-byte "open at the
    // close".
    writer->close();
    const std::string listing = reading("a.zip");
    EXPECT_EQ(listing.substr(0, listing.find('\n')), "count=3");
    EXPECT_NE(listing.find("abandoned|8|0x808|300000|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("kept|8|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("open at the close|8|0x808|4|"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("|bad|"), std::string::npos) << listing;
    const std::string tested = unzipTest("a.zip");
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    const std::string streamed = test::streamZipReading(temp_.file("a.zip"));
    EXPECT_NE(streamed.find("stream-count=3"), std::string::npos) << streamed;
    const std::string java = test::javaZipReading(temp_.file("a.zip"));
    EXPECT_NE(java.find("java-count=3"), std::string::npos) << java;

    // Closed with only an unfinished entry: still a valid archive of that one entry.
    auto lone = create("lone.zip");
    ASSERT_TRUE(lone);
    ASSERT_EQ(lone->entryOpen("only"), 0);
    ASSERT_EQ(write(*lone, std::string(1000, 'z')), 0);
    lone->close();
    EXPECT_NE(unzipTest("lone.zip").find("No errors detected"), std::string::npos)
        << unzipTest("lone.zip");
    EXPECT_NE(test::streamZipReading(temp_.file("lone.zip")).find("only|1000|"),
              std::string::npos);
}

// A large tree's directory runs to MiB; it grows and is freed outside the C library's heaps,
// whose bounds a freed mapped block would otherwise raise for the whole process.
TEST_F(ZipWriterTest, ALargeDirectoryLiesOutsideTheCLibrarysHeaps) {
    // The check needs glibc's own allocator, because mallinfo2 only counts what that allocator
    // holds.
    if (!test::kCLibraryAllocator) GTEST_SKIP() << "the sanitizers' allocators take the place of the C library's";
    // Each name is 48 + 1 + up to 5 characters, so 40000 entries give roughly 4,000,000 bytes of
    // directory. That is far above the 1 MiB growth allowed below.
    constexpr int kEntries = 40000;
    const auto heldByTheCLibrary = [] {
        const struct mallinfo2 info = mallinfo2();
        // uordblks counts bytes in use in the arenas, and hblkhd counts bytes in mmapped blocks,
        // so directory memory taken from malloc either way would raise the sum.
        return info.uordblks + info.hblkhd;
    };
    auto writer = create("large.zip");
    ASSERT_TRUE(writer);
    const std::size_t before = heldByTheCLibrary();
    const std::string folder(48, 'd');
    for (int i = 0; i < kEntries; ++i) {
        ASSERT_EQ(writer->entryOpen(folder + "/" + std::to_string(i)), 0);
        ASSERT_EQ(writer->entryClose(), 0);
    }
    // About 100 bytes of directory per entry.
    EXPECT_LT(heldByTheCLibrary(), before + (std::size_t{1} << 20));
    writer->close();
    // The directory that was kept outside the C library's heaps must still be written out in full.
    EXPECT_NE(unzipTest("large.zip").find("No errors detected"), std::string::npos);
}

}  // namespace
}  // namespace velmora
