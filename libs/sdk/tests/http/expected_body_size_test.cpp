// The size a response body is stored in at once: the service's own figure first, then the
// transport's, capped by the request's limit.
#include "http/expected_body_size.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ExpectedBodySize, TheServicesFigureComesFirstAndTheLimitCapsIt) {
    const struct {
        std::int64_t original;
        const char* contentLength;  // null: no such header
        std::uint64_t limit;
        std::size_t expected;
    } cases[] = {
        {-1, nullptr, 0, 0},         // nothing known
        {0, nullptr, 0, 0},          // the service's zero is no figure
        {-1, "1234", 0, 1234},       // the transport's length
        {0, "1234", 0, 1234},        //
        {500, "1234", 0, 500},       // the decoded size wins over the transport's
        {500, nullptr, 0, 500},      //
        {-1, "1234", 1000, 1000},    // capped
        {5000, "1234", 1000, 1000},  //
        {500, nullptr, 1000, 500},   // under the cap
        {-1, "not a number", 0, 0},  // unparsable is unknown
        {-1, "", 1000, 0},           //
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers;
        if (c.contentLength != nullptr) {
            headers["content-length"] = c.contentLength;
        }
        EXPECT_EQ(expectedBodySize(c.original, headers, c.limit), c.expected)
            << c.original << " " << (c.contentLength ? c.contentLength : "-") << " " << c.limit;
    }
}

}  // namespace
}  // namespace velmora
