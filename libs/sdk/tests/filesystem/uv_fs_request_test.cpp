/*
 * Checks startUvFsRequest and logUvFsOutcome against a real libuv loop. The fixture gives each
 * test a fresh loop, and TearDown drains it before closing, so a leftover request makes the close
 * fail. One test submits a stat that completes on the loop, another a read that libuv refuses at
 * submission; both expect the handler exactly once, with libuv's negative error code.
 */
#include "filesystem/uv_fs_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora {
namespace {

class UvFsRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(uv_loop_init(&loop_), 0); }
    void TearDown() override {
        // Runs pending requests to completion first, since uv_loop_close returns UV_EBUSY while
        // any remain.
        uv_run(&loop_, UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(&loop_), 0);
    }
    uv_loop_t loop_{};
};

TEST_F(UvFsRequestTest, CompletedRequestCallsBackOnceFromTheLoop) {
    int calls = 0;
    // Starts nonzero and positive so only the handler's write can make it UV_ENOENT.
    ssize_t result = 1;
    startUvFsRequest(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_stat(&loop_, request, "/definitely/missing/path", done);
        },
        [&](uv_fs_t& request) {
            ++calls;
            result = request.result;
        });
    EXPECT_EQ(calls, 0);  // never inline for a submitted request
    uv_run(&loop_, UV_RUN_DEFAULT);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, UV_ENOENT);
}

TEST_F(UvFsRequestTest, RefusedRequestStillCallsBackExactlyOnce) {
    int calls = 0;
    ssize_t result = 0;
    // libuv refuses a read without buffers at submission and never calls its handler.
    startUvFsRequest(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_read(&loop_, request, 0, nullptr, 0, 0, done);
        },
        [&](uv_fs_t& request) {
            ++calls;
            result = request.result;
        });
    uv_run(&loop_, UV_RUN_DEFAULT);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, UV_EINVAL);
}

TEST(UvFsOutcome, NegativeResultsAreFailures) {
    EXPECT_TRUE(logUvFsOutcome(0, "[fs] File close OK", "[fs] Error closing file: {} ({})"));
    // A positive result, such as a byte count, also counts as success.
    EXPECT_TRUE(logUvFsOutcome(7, "[fs] File close OK", "[fs] Error closing file: {} ({})"));
    EXPECT_FALSE(
        logUvFsOutcome(UV_ENOENT, "[fs] File close OK", "[fs] Error closing file: {} ({})"));
}

}  // namespace
}  // namespace velmora
