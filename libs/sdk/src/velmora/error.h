#pragma once
#include <cstdint>

namespace velmora {

// Result codes of the SDK. Every action, request, transfer and module callback ends with one.
enum ErrorCode : std::int32_t {
    kSuccess = 0,
    kNotFound = 1,
    kForbidden = 2,
    kSessionNotValid = 3,
    kCryptographicError = 4,
    kWrongParameters = 5,
    kExpired = 6,
    kAlreadyExists = 7,
    kServerIsBusy = 8,
    kUnknownError = 9,
    kTooFastRequests = 10,
    kTemporarilyUnavailable = 11,
    kTooManyAttempts = 12,
    kQuotaExceeded = 13,
    kTakenDown = 14,
    kRangeNotSatisfiable = 15,
    kCancelled = 16,
    kLoopDetected = 17,
    kIoError = 18,
    kInvoicingProblem = 19,
    kInvalidCoupon = 20,
    kIncomplete = 21,
};

inline constexpr std::int32_t kErrorCodeCount = 22;

// The text that names an unknown error code and an unknown action type alike.
inline constexpr const char* kInvalidName = "INVALID";

// Name of a result code: the fixed text for 0 to 21, "INVALID" for any other value (negative
// ones included). The returned text is static.
const char* errorName(std::int32_t code);

// A result code carried by value. Failures travel through the SDK as these, never as exceptions.
class Error {
public:
    Error() = default;
    // Implicit on purpose: call sites hand plain codes (`Error(kNotFound)` or `kNotFound`).
    Error(std::int32_t code) : code_(code) {}  // NOLINT(google-explicit-constructor)
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    virtual ~Error() = default;

    std::int32_t getCode() const { return code_; }
    const char* getName() const { return errorName(code_); }
    bool isSuccess() const { return code_ == kSuccess; }

    friend bool operator==(const Error& a, const Error& b) { return a.code_ == b.code_; }

private:
    std::int32_t code_ = kSuccess;
};

}  // namespace velmora
