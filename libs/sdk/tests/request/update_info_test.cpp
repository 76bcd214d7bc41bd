/*
 * Checks how an update description is turned into bytes and back. buildUpdateInfo writes an
 * UpdateDescription as an UpdateInfo flatbuffer, and readUpdateInfo reads it back or returns
 * nothing when it refuses the bytes. The built bytes are checked in several ways: against an
 * independent flatc decoding, for which fields they actually contain, and against truncation,
 * single-byte damage and shared-reference amplification. buildUpdateResponse wraps those bytes
 * with a signature and an error code into the Update response, which must pass that request's wire
 * schema.
 */
#include "request/update_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "UpdateResponse_generated.h"
#include "amplified_update_info.h"
#include "request/request_catalogue.h"
#include "support/command_output.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

// The paths and hashes lists have the same length and are paired by index into file entries, as
// the flatc output below shows.
UpdateDescription sample() {
    UpdateDescription d;
    d.app = "com.velmora.desktop";
    d.version = 1080300;
    d.platform = "Windows";
    d.changelog = "Faster start";
    d.updateUrl = "https://updates.velmora.invalid/1.8.3";
    d.paths = {"/Velmora.exe", "/resources/licence.txt", "/plugins/preview.dll"};
    d.hashes = {"aaa", "bbb", "ccc"};
    return d;
}

TEST(UpdateInfo, RoundTripsInListOrder) {
    const UpdateDescription d = sample();
    // The equality compares the lists element by element, so a reordered list would fail.
    EXPECT_EQ(readUpdateInfo(buildUpdateInfo(d)), d);
}

// flatc reads the bytes with the schema, independently of the generated code.
TEST(UpdateInfo, FlatcReadsTheBuiltBytes) {
    test::TempFolder folder;
    const std::vector<std::uint8_t> bytes = buildUpdateInfo(sample());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command reads the file.
    std::ofstream(folder.file("info.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The command runs inside the temporary folder so that flatc's info.json lands there.
    // --raw-binary lets flatc read a buffer without checking for a file identifier. tr removes
    // every space and newline so the output compares as a single line; this is why "Faster start"
    // appears as "Fasterstart" below.
    const std::string command = "cd '" + folder.path().string() +
                                "' && flatc --json --strict-json --raw-binary --root-type "
                                "velmora.UpdateInfo '" VELMORA_TEST_SOURCE_DIR
                                "/libs/sdk/schemas/UpdateResponse.fbs' -- info.bin && "
                                "tr -d ' \\n' < info.json";
    EXPECT_EQ(
        test::commandOutput(command),
        "{\"app\":\"com.velmora.desktop\",\"version\":1080300,\"platform\":\"Windows\","
        "\"changelog\":\"Fasterstart\",\"updateUrl\":\"https://updates.velmora.invalid/1.8.3\","
        "\"updatedFiles\":[{\"path\":\"/Velmora.exe\",\"hash\":\"aaa\"},"
        "{\"path\":\"/resources/licence.txt\",\"hash\":\"bbb\"},"
        "{\"path\":\"/plugins/preview.dll\",\"hash\":\"ccc\"}]}");
}

// Empty strings are still written as fields, but a zero version is left out as the default value.
// The bytes still read back equal to an empty description.
TEST(UpdateInfo, EmptyTextsAreWrittenAndAZeroVersionIsNot) {
    const std::vector<std::uint8_t> bytes = buildUpdateInfo(UpdateDescription{});
    // Generated tables hide their Table base; the field check is the base's.
    const auto* info = flatbuffers::GetRoot<flatbuffers::Table>(bytes.data());
    for (auto field : {UpdateInfo::VT_APP, UpdateInfo::VT_PLATFORM, UpdateInfo::VT_CHANGELOG,
                       UpdateInfo::VT_UPDATEURL, UpdateInfo::VT_UPDATEDFILES}) {
        EXPECT_TRUE(info->CheckField(field)) << field;
    }
    EXPECT_FALSE(info->CheckField(UpdateInfo::VT_VERSION));
    EXPECT_EQ(readUpdateInfo(bytes), UpdateDescription{});
}

TEST(UpdateInfo, AbsentFieldsReadAsEmpty) {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<FileUpdate>> files = {
        CreateFileUpdate(fbb, fbb.CreateString("/a"), 0),
        CreateFileUpdate(fbb, 0, fbb.CreateString("h"))};
    auto list = fbb.CreateVector(files);
    // A 0 offset means the field is not added, so only version 7 and the file list are present.
    fbb.Finish(CreateUpdateInfo(fbb, 0, 7, 0, 0, 0, list));
    UpdateDescription expected;
    expected.version = 7;
    // A file entry that lacks its path or its hash reads as "" in that slot, which keeps the two
    // lists the same length and paired.
    expected.paths = {"/a", ""};
    expected.hashes = {"", "h"};
    EXPECT_EQ(readUpdateInfo(std::span(fbb.GetBufferPointer(), fbb.GetSize())), expected);

    flatbuffers::FlatBufferBuilder bare;
    // A table with no fields at all reads as an entirely default description, with empty lists.
    bare.Finish(CreateUpdateInfo(bare));
    EXPECT_EQ(readUpdateInfo(std::span(bare.GetBufferPointer(), bare.GetSize())),
              UpdateDescription{});
}

TEST(UpdateInfo, ResponseCarriesInfoAndSignatureAsTheWireFrames) {
    const std::vector<std::uint8_t> info = buildUpdateInfo(sample());
    const std::vector<std::uint8_t> signature(96, 0x5A);
    for (std::int32_t error : {0, 5}) {
        // The response is built twice, once with error 0 and once with error 5.
        const std::vector<std::uint8_t> response = buildUpdateResponse(info, signature, error);
        // The response is checked with the same schema the Update request uses for its answers,
        // not with a separate verifier.
        const WireSchema& schema = *requestWire(RequestKind::Update).response;
        ASSERT_TRUE(schema.verify(response.data(), response.size()));
        // The response length comes out a multiple of 8.
        EXPECT_EQ(response.size() % 8, 0u);
        const auto* root = flatbuffers::GetSizePrefixedRoot<UpdateResponse>(response.data());
        EXPECT_EQ(root->error(), error);
        ASSERT_TRUE(root->updateInfo() && root->updateSignature());
        EXPECT_EQ(std::vector<std::uint8_t>(root->updateInfo()->begin(), root->updateInfo()->end()),
                  info);
        EXPECT_EQ(std::vector<std::uint8_t>(root->updateSignature()->begin(),
                                            root->updateSignature()->end()),
                  signature);
        const bool errorWritten =
            reinterpret_cast<const flatbuffers::Table*>(root)->CheckField(UpdateResponse::VT_ERROR);
        // Error 0 is the default, so it is left out. Error 5 is written.
        EXPECT_EQ(errorWritten, error != 0);
    }
}

TEST(UpdateInfo, DamagedBytesNeverReadUnverified) {
    const std::vector<std::uint8_t> bytes = buildUpdateInfo(sample());
    // An empty input is refused.
    EXPECT_FALSE(readUpdateInfo({}));
    // Cutting off the final alignment padding loses nothing; any deeper cut is refused.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + length);
        auto read = readUpdateInfo(prefix);
        // A prefix may read only if it yields the full sample and at most 3 trailing bytes are
        // cut. For a buffer of N bytes, a length of N-3 may pass, but at N-4 the condition length
        // + 4 > N fails, so that prefix must be refused.
        EXPECT_TRUE(!read || (*read == sample() && length + 4 > bytes.size()))
            << "length " << length;
    }
    // Every single-byte change either still verifies or is refused; under the sanitizers none
    // may read outside the buffer.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (std::uint8_t value : {0x00, 0x7F, 0xFF}) {
            // Each damaged copy starts again from the intact bytes, so exactly one byte differs.
            // The result is discarded because the test only requires that reading neither crashes
            // nor reads out of bounds.
            std::vector<std::uint8_t> damaged = bytes;
            damaged[i] = value;
            (void)readUpdateInfo(damaged);
        }
    }
}

// Many references to one entry verify in constant time; read, each would copy the shared path.
TEST(UpdateInfo, TextsLongerThanTheDescriptionAreRefused) {
    // The arguments are the count of references and the text length, as the (3, 16) call below
    // shows. Here 1000 references to a 1024-character path would expand to about a megabyte of
    // text from a buffer under 16 KiB.
    const auto amplified = test::amplifiedUpdateInfo(1000, 1024);
    EXPECT_LT(amplified.size(), 16u * 1024);
    flatbuffers::Verifier verifier(amplified.data(), amplified.size());
    // The generic verifier accepts the structure, so the refusal must come from readUpdateInfo's
    // own limit on total text.
    EXPECT_TRUE(verifier.VerifyBuffer<UpdateInfo>(nullptr));
    EXPECT_FALSE(readUpdateInfo(amplified));
    // A handful of shared references still fits and reads as listed.
    const auto shared = readUpdateInfo(test::amplifiedUpdateInfo(3, 16));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->paths, std::vector<std::string>(3, std::string(16, 'p')));
    // A long honest list is read whole.
    UpdateDescription many = sample();
    for (int i = 0; i < 1000; ++i) {
        many.paths.push_back("/data/file" + std::to_string(i) + ".bin");
        many.hashes.push_back(std::string(86, 'h'));
    }
    // 1000 distinct entries with 86-character hashes add up to a lot of text. They are still read
    // whole because that text is really present in the bytes.
    EXPECT_EQ(readUpdateInfo(buildUpdateInfo(many)), many);
}

}  // namespace
}  // namespace velmora
