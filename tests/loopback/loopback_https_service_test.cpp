// The loopback HTTPS service checked with the curl command line as an independent client.
#include "support/loopback_https_service.h"

#include "support/command_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::test {
namespace {

// Outcome of one curl run; exitCode stays -1 and status stays empty when curl's output cannot be
// parsed.
struct CurlResult {
    int exitCode = -1;
    std::string status;  // curl's %{http_code}
    std::string body;
};

// Each test gets a freshly started service and sends its requests through the curl command line,
// not through project code.
class LoopbackService : public ::testing::Test {
protected:
    void SetUp() override {
        service.start();
        // curl writes the response body to this file beside the service's CA file, so the body
        // never mixes with the status text on stdout.
        bodyFile = std::filesystem::path(service.caFile()).parent_path() / "curl-body";
    }

    // `extra` is pasted into the command as it stands, so callers quote their own arguments;
    // `body` sits inside single quotes and must not contain one.
    CurlResult post(const std::string& pathAndQuery, const std::string& body,
                    const std::string& extra = "") {
        // -w prints "<status> <exit code>" after the transfer, e.g. "200 0"; --cacert makes curl
        // trust the service's own CA.
        std::string command = "curl -s -o '" + bodyFile.string() +
                              "' -w '%{http_code} %{exitcode}' --cacert '" +
                              service.caFile() + "' -H 'Content-Type: application/octet-stream' " +
                              extra + " --data-binary '" + body + "' '" + service.url(pathAndQuery) +
                              "'";
        CurlResult result;
        std::istringstream written(commandOutput(command));
        // The order matches the -w format: the status text first, then the numeric exit code.
        written >> result.status >> result.exitCode;
        std::ifstream file(bodyFile, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        result.body = text.str();
        // Removing the file keeps a later call from reading this call's body when curl writes
        // nothing.
        std::filesystem::remove(bodyFile);
        return result;
    }

    LoopbackHttpsService service;
    std::filesystem::path bodyFile;
};

// Handler that returns the body prefixed with "echo:" and reflects the query string in a header.
ServiceResponse echo(const RecordedRequest& request) {
    ServiceResponse response;
    response.body = "echo:" + request.body;
    response.headers.emplace_back("X-Echo-Query", request.query);
    return response;
}

TEST_F(LoopbackService, PostIsAnsweredAndLogged) {
    service.handle("/api", echo);
    CurlResult result = post("/api?v=1&s=abc", "hello");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.status, "200");
    EXPECT_EQ(result.body, "echo:hello");

    auto requests = service.requests("/api");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].query, "v=1&s=abc");
    EXPECT_EQ(requests[0].body, "hello");
    // Header names are looked up in lower case, whatever case curl sent.
    auto type = requests[0].headers.find("content-type");
    ASSERT_NE(type, requests[0].headers.end());
    EXPECT_EQ(type->second, "application/octet-stream");
    EXPECT_EQ(service.requestCount("/other"), 0u);
}

// With no handler registered for the path, the service answers 404.
TEST_F(LoopbackService, UnknownPathIs404) {
    EXPECT_EQ(post("/nothing", "x").status, "404");
}

TEST_F(LoopbackService, PinMatchesTheServerKey) {
    service.handle("/api", echo);
    EXPECT_EQ(post("/api", "a", "--pinnedpubkey '" + service.pin() + "'").exitCode, 0);
    CurlResult wrong = post("/api", "b", "--pinnedpubkey '" + LoopbackHttpsService::wrongPin() + "'");
    EXPECT_EQ(wrong.exitCode, 90);  // CURLE_SSL_PINNEDPUBKEYNOTMATCH
    // Only the first request is counted: with the wrong pin curl ends the TLS handshake before
    // sending anything.
    EXPECT_EQ(service.requestCount("/api"), 1u);
}

TEST_F(LoopbackService, ScriptedFaultsApplyInOrderThenTheHandler) {
    service.handle("/api", echo);
    // Each scripted fault is used by one request, in the order given; the seventh request finds
    // the script empty and reaches echo.
    service.script("/api", {faults::status(503, "busy"), faults::truncate(3), faults::drop(),
                            faults::drip(2, std::chrono::milliseconds(5)),
                            faults::delay(std::chrono::milliseconds(50)), faults::oversized(300000)});
    struct Expected {
        int exitCode;
        const char* status;
        std::string body;
    };
    // truncate(3) cuts the body to "ech" and drop returns a 200 with no body, so curl reports exit
    // 18 for both; drip and delay only slow the answer.
    const Expected expected[] = {
        {0, "503", "busy"},
        {18, "200", "ech"},  // CURLE_PARTIAL_FILE
        {18, "200", ""},
        {0, "200", "echo:x"},
        {0, "200", "echo:x"},
        {0, "200", patternBytes(0, 300000)},
        {0, "200", "echo:x"},
    };
    for (const auto& e : expected) {
        CurlResult result = post("/api", "x");
        EXPECT_EQ(result.exitCode, e.exitCode) << e.status << " " << e.body.size();
        EXPECT_EQ(result.status, e.status);
        EXPECT_EQ(result.body, e.body);
    }
    // Faulted requests are logged as well: six faults plus the plain answer.
    EXPECT_EQ(service.requestCount("/api"), 7u);
}

TEST_F(LoopbackService, PatternBytesContinueAcrossOffsets) {
    // The byte at each offset does not depend on where a run starts: bytes 300..499 of a run from
    // 0 equal a 200-byte run from 300.
    EXPECT_EQ(patternBytes(0, 500).substr(300), patternBytes(300, 200));
    // Runs shifted by a single byte differ over 251 bytes.
    EXPECT_NE(patternBytes(0, 251), patternBytes(1, 251));
}

// The service reuses the storage of earlier request bodies for the next ones: a short body
// after a long one must arrive as itself, with nothing of the long one left.
TEST_F(LoopbackService, EachBodyOnAKeptConnectionArrivesWhole) {
    service.handle("/api", echo);
    const auto folder = std::filesystem::path(service.caFile()).parent_path();
    const std::string longBody = patternBytes(7, 300000);
    // The long body goes through a file and --data-binary @, so its 300000 bytes never reach the
    // command line.
    std::ofstream(folder / "long-body", std::ios::binary) << longBody;
    const std::string common = "-s --cacert '" + service.caFile() + "' ";
    // --next sends a second transfer from the same curl process; -w sits after it, so
    // %{num_connects} counts only the connections the second transfer opened.
    const std::string command =
        "curl " + common + "-o '" + (folder / "first").string() + "' --data-binary @'" +
        (folder / "long-body").string() + "' '" + service.url("/api") + "' --next " + common +
        "-o '" + (folder / "second").string() + "' --data-binary 'tiny' '" +
        service.url("/api") + "' -w '%{num_connects}'";
    // The second request went out on the connection of the first.
    EXPECT_EQ(commandOutput(command), "0");
    // Reads a whole curl output file as bytes.
    auto read = [&folder](const char* name) {
        std::ifstream file(folder / name, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    // EXPECT_TRUE keeps a mismatch from printing both 300000-byte strings.
    EXPECT_TRUE(read("first") == "echo:" + longBody);
    EXPECT_EQ(read("second"), "echo:tiny");
    auto requests = service.requests("/api");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].body == longBody);
    EXPECT_EQ(requests[1].body, "tiny");
}

// The service can be stopped and started again within one test; handlers are registered after the
// restart.
TEST_F(LoopbackService, RestartsOnANewPort) {
    service.stop();
    service.start();
    service.handle("/api", echo);
    EXPECT_EQ(post("/api", "again").body, "echo:again");
    // requests() without a path covers every path.
    service.clearRequests();
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace velmora::test
