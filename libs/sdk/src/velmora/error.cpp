/*
 * Maps result codes to their display names by index, so each text must sit at the position of its
 * ErrorCode value in the table.
 */
#include "velmora/error.h"

namespace velmora {

namespace {

constexpr const char* kErrorNames[kErrorCodeCount] = {
    "Success",
    "Not found",
    "Forbidden",
    "Session not valid",
    "Cryptographic error",
    "Wrong parameters",
    "Expired",
    "Already exists",
    "Server is busy",
    "Unknown error",
    "Too fast requests",
    "Temporarily unavailable",
    "Too many attempts",
    "Quota exceeded",
    "Taken down",
    "Range not satisfiable",
    "Cancelled",
    "Loop detected",
    "I/O error",
    "There is a problem with your invoicing information",
    "Invalid coupon",
    "Incomplete",
};

}  // namespace

const char* errorName(std::int32_t code) {
    // Negative and too-large codes both get the shared invalid name instead of indexing outside
    // the table.
    if (code < 0 || code >= kErrorCodeCount) {
        return kInvalidName;
    }
    return kErrorNames[code];
}

}  // namespace velmora
