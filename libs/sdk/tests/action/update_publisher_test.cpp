// The publishing side: a release folder becomes a signed, size-prefixed "UPDR" file that
// flatc reads with the schema.
#include "action/update_publisher.h"

#include "UpdateResponse_generated.h"
#include "request/request_catalogue.h"
#include "support/file_bytes.h"
#include "update_rig.h"

namespace velmora {
namespace {

using spdlog::level::debug;
using spdlog::level::info;

// Puts a three-file release, one file in the subfolder b, into the rig's temporary folder before
// each case. publish runs a publisher on the SDK loop and returns the error its callback gives.
class UpdatePublisherTest : public testing::UpdateRig {
protected:
    void SetUp() override {
        UpdateRig::SetUp();
        write(release() + "/Velmora.exe", "exe 1.8.3");
        write(release() + "/b/inner.txt", "inner");
        write(release() + "/c.txt", "c");
    }

    std::string release() const { return temp_.file("release"); }
    std::string output() const { return temp_.file("update-response.bin"); }

    // An empty folder stands for the release folder. The key bytes {1,2,3} reach only the rig's
    // signer, which ignores the key.
    Error publish(UpdateDescription texts, std::string folder = {}) {
        auto publisher = std::make_shared<UpdatePublisher>(services());
        auto key = std::make_shared<const Bytes>(Bytes{1, 2, 3});
        if (folder.empty()) folder = release();
        // The lambda captures the publisher's shared pointer, so the publisher lives until the
        // callback.
        return onSdkLoop<Error>([=, this](auto done) { publisher->publish(folder, texts, key, output(), done); });
    }

    static UpdateDescription texts() {
        UpdateDescription d;
        d.app = "com.velmora.desktop";
        d.version = 1080300;
        d.platform = "Windows";
        d.changelog = "Demo";
        d.updateUrl = "https://127.0.0.1/files";
        return d;
    }
};

TEST_F(UpdatePublisherTest, WritesTheSignedListOfTheFolderDepthFirst) {
    test::LogCapture log;
    ASSERT_EQ(publish(texts()), Error(kSuccess));
    const auto written = test::readBytes(output());
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.size() % 8, 0u);

    // The file is a whole "UPDR" response whose signature covers the description's bytes.
    ASSERT_TRUE(requestWire(RequestKind::Update).response->verify(written.data(), written.size()));
    // The rig's fake signer gives the first 16 bytes of the description's bytes, reversed, so this
    // compares against that.
    const auto* response = GetSizePrefixedUpdateResponse(written.data());
    const Bytes signedInfo(response->updateInfo()->begin(), response->updateInfo()->end());
    EXPECT_EQ(Bytes(response->updateSignature()->begin(), response->updateSignature()->end()), fakeSignature(signedInfo));
    UpdateDescription expected = texts();
    // 'V' sorts before 'b' in byte order, and b's file comes before c.txt, so the folder is listed
    // in full where it falls.
    expected.paths = {"/Velmora.exe", "/b/inner.txt", "/c.txt"};
    expected.hashes = {hashOf("exe 1.8.3"), hashOf("inner"), hashOf("c")};
    EXPECT_EQ(readUpdateInfo(signedInfo), expected);

    // Each detected file is logged with the same unpadded base64url SHA-512 text that hashOf
    // computes.
    EXPECT_TRUE(log.contains(debug, "Detected: /b/inner.txt   Hash: " + hashOf("inner")));
    // The info log carries the whole written file as unpadded base64url on one line, computed here
    // with coreutils for comparison.
    const std::string base64 = test::commandOutput("basenc --base64url -w0 '" + output() + "' | tr -d '='");
    EXPECT_TRUE(log.contains(info, "Base64 info: " + base64));
    // flatc reads the response with the schema.
    const std::string json = test::commandOutput(
        "cd '" + temp_.path().string() + "' && flatc --json --strict-json --size-prefixed '" VELMORA_TEST_SOURCE_DIR
        "/libs/sdk/schemas/UpdateResponse.fbs' -- update-response.bin && cat update-response.json");
    EXPECT_NE(json.find("\"updateInfo\""), std::string::npos) << json;
}

// Only the version is set; every text field of the nested description must then be present as an
// empty string, not absent.
TEST_F(UpdatePublisherTest, AbsentTextsAreWrittenEmpty) {
    UpdateDescription bare;
    bare.version = 7;
    ASSERT_EQ(publish(bare), Error(kSuccess));
    const auto written = test::readBytes(output());
    const auto* response = GetSizePrefixedUpdateResponse(written.data());
    const auto* info = response->updateInfo_nested_root();
    ASSERT_NE(info, nullptr);
    for (const auto* text : {info->app(), info->platform(), info->changelog(), info->updateUrl()}) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->str(), "");
    }
}

// A missing folder gives kNotFound, and a signer answering null gives kCryptographicError; neither
// leaves an output file.
TEST_F(UpdatePublisherTest, FailuresWriteNothing) {
    EXPECT_EQ(publish(texts(), temp_.file("no-such-folder")), Error(kNotFound));
    EXPECT_FALSE(std::filesystem::exists(output()));
    // With signs_ false the rig's signer calls back with null.
    signs_ = false;
    EXPECT_EQ(publish(texts()), Error(kCryptographicError));
    EXPECT_FALSE(std::filesystem::exists(output()));
}

// A non-empty folder at the output path keeps the file from being written there, which must come
// back as kIoError.
TEST_F(UpdatePublisherTest, AnOutputThatCannotBeWrittenIsAnIoError) {
    std::filesystem::create_directories(output() + "/occupied");
    EXPECT_EQ(publish(texts()), Error(kIoError));
}

}  // namespace
}  // namespace velmora
