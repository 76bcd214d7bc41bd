// Whole update actions through a real API manager: the publish mode writes a list that the check
// mode then reads back from the loopback service, and refused answers end before any file is
// touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "UpdateResponse_generated.h"
#include "manager_rig.h"
#include "request/update_info.h"
#include "request/wire_schema.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/loopback_https_service.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

// An answer that carries only an error, as the service sends when it has no update to give.
std::vector<std::uint8_t> errorResponse(std::int32_t error) {
    // Builds an UpdateResponse with only the error field and wraps it with finishWire under
    // "UPDR". The bytes are copied out because the builder's buffer goes away on return.
    flatbuffers::FlatBufferBuilder fbb;
    UpdateResponseBuilder response(fbb);
    response.add_error(error);
    finishWire(fbb, response.Finish().Union(), "UPDR");
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Each test gets its own temp folder with a fresh secp384r1 key pair, a loopback HTTPS service
// that the deployment settings point at, and a release folder holding one file to publish.
class UpdateActionRunTest : public testing::ManagerRig {
protected:
    void SetUp() override {
        // The base SetUp runs first: it saves the deployment settings before they are changed
        // below, so TearDown puts the originals back.
        ManagerRig::SetUp();
        const std::string dir = temp_.path().string();
        // openssl writes key.pem, converts it to the DER PKCS#8 key.der used by publish, and
        // exports public.der. A failing step stops the chain at its &&.
        test::commandOutput("cd '" + dir + "' && openssl ecparam -name secp384r1 -genkey -noout -out key.pem && "
                            "openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.der && "
                            "openssl ec -in key.pem -pubout -outform DER -out public.der 2>/dev/null");
        // The DER public key becomes a hex string with no spaces or newlines.
        deploymentSettings().updateKey = test::commandOutput("od -An -tx1 -v '" + dir + "/public.der' | tr -d ' \\n'");
        // The service is started, then its URL, CA file and pin are written into the settings.
        service_.start();
        deploymentSettings().apiUrl = service_.url("/api");
        deploymentSettings().caBundle = service_.caFile();
        deploymentSettings().apiPin = service_.pin();
        std::filesystem::create_directories(temp_.file("release"));
        test::writeBytes(temp_.file("release/Velmora.exe"), {1, 2, 3});
    }

    // Mode 1 over the release folder; the error it ends with.
    std::int32_t publish(const std::string& app = "com.velmora.desktop") {
        // Mode 1 (value3) takes the release folder (text7), the file the answer is written to
        // (text3), the files' URL (text5), the application, platform and change log, number1, and
        // the private key in kKeyBuffer.
        auto action = std::make_shared<MutableActionData>(ActionType::UPDATE);
        action->setValue3(1);
        action->setText7(temp_.file("release"));
        action->setText3(response());
        action->setText5("https://127.0.0.1/files");
        action->setText2(app);
        action->setText4("Windows");
        action->setText1("What is new");
        action->setNumber1(1080300);
        action->setKeyMaterial(key_slot::kKeyBuffer, test::readBytes(temp_.file("key.der")));
        run(action);
        return action->getError().getCode();
    }

    // Replaces the /api handler, so every later request gets these bytes. The text is captured by
    // value, so the handler does not depend on body.
    void serve(const std::vector<std::uint8_t>& body) {
        const std::string text(body.begin(), body.end());
        service_.handle("/api", [text](const test::RecordedRequest&) {
            test::ServiceResponse r;
            r.body = text;
            return r;
        });
    }

    // The texts are numbered differently than in publish: text5 is the application, text3 the
    // platform, text7 the download folder and text1 the install folder. number1 is lower than the
    // 1080300 that publish writes.
    std::shared_ptr<MutableActionData> ask(std::int64_t mode) {
        auto action = std::make_shared<MutableActionData>(ActionType::UPDATE);
        action->setValue3(mode);
        action->setText5("com.velmora.desktop");
        action->setNumber1(1080200);
        action->setText3("Windows");
        action->setText4("Unknown");
        action->setText7(temp_.file("download"));
        action->setText1(temp_.file("install"));
        return action;
    }

    std::string response() const { return temp_.file("update-response.bin"); }

    test::TempFolder temp_;
    test::LoopbackHttpsService service_;
};

// publish writes response(), which is then served. Mode 2 reports number1 and the change log in
// text3 and creates no download folder.
TEST_F(UpdateActionRunTest, CheckModeReportsThePublishedVersionAndChangeLog) {
    ASSERT_EQ(publish(), kSuccess);
    serve(test::readBytes(response()));
    auto check = ask(2);
    run(check);
    EXPECT_EQ(check->getError().getCode(), kSuccess);
    EXPECT_EQ(check->getNumber1(), 1080300);
    EXPECT_EQ(check->getText3String(), "What is new");
    EXPECT_FALSE(std::filesystem::exists(temp_.file("download")));
}

// The first case flips one bit of the change log in a valid answer. The second is an answer
// published for another application. The third carries only the service's error.
TEST_F(UpdateActionRunTest, RefusedAnswersEndBeforeAnyFileIsTouched) {
    ASSERT_EQ(publish("com.velmora.mobile"), kSuccess);
    const auto otherApp = test::readBytes(response());
    ASSERT_EQ(publish(), kSuccess);
    auto flipped = test::readBytes(response());
    const std::string changelog = "What is new";
    // Locates the change log inside the serialized answer, so the flipped bit lands in the
    // content; the expected kCryptographicError shows that it is caught.
    const auto at = std::search(flipped.begin(), flipped.end(), changelog.begin(), changelog.end());
    ASSERT_NE(at, flipped.end());
    *at ^= 0x01;
    const struct {
        const char* name;
        std::vector<std::uint8_t> body;
        std::int32_t error;
    } cases[] = {
        {"a flipped byte", flipped, kCryptographicError},
        {"another application", otherApp, kCryptographicError},
        {"the service's error", errorResponse(kWrongParameters), kWrongParameters},
    };
    // serve swaps the handler and a fresh mode-4 action runs; in no case may the download or
    // install folder appear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.body);
        auto install = ask(4);
        run(install);
        EXPECT_EQ(install->getError().getCode(), c.error);
        EXPECT_FALSE(std::filesystem::exists(temp_.file("download")));
        EXPECT_FALSE(std::filesystem::exists(temp_.file("install")));
    }
}

// number1 0 fails the input check, so the action ends with kWrongParameters before any request
// reaches /api.
TEST_F(UpdateActionRunTest, AZeroVersionIsRefusedWithoutARequest) {
    auto install = ask(4);
    install->setNumber1(0);
    run(install);
    EXPECT_EQ(install->getError().getCode(), kWrongParameters);
    EXPECT_EQ(service_.requestCount("/api"), 0u);
}

// With the release folder gone, publish ends with kNotFound and never creates the answer file.
TEST_F(UpdateActionRunTest, PublishingAnUnreadableFolderWritesNothing) {
    std::filesystem::remove_all(temp_.file("release"));
    EXPECT_EQ(publish(), kNotFound);
    EXPECT_FALSE(std::filesystem::exists(response()));
}

}  // namespace
}  // namespace velmora
