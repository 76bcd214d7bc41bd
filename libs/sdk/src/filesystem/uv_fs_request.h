#pragma once
#include <uv.h>

#include <functional>

namespace velmora {

// One asynchronous libuv file request and its completion: the unit of work of the libuv file
// back end. Each call owns one heap record holding the uv_fs_t and the completion.
//
// Contract: call on the thread that runs the libuv loop. `submit` receives a fresh, zeroed
// request and the handler to pass to the uv_fs_* function, and returns that function's result.
// The completion runs exactly once, on the loop thread: when libuv finishes the request, or at
// once (before startUvFsRequest returns) when libuv refuses it at submission, in which case the
// request's result holds the refusal's error code. After the completion the request is cleaned
// up (uv_fs_req_cleanup) and freed; the completion must not keep a pointer to it.
using UvFsCompletion = std::function<void(uv_fs_t& request)>;
using UvFsSubmit = std::function<int(uv_fs_t* request, uv_fs_cb done)>;

void startUvFsRequest(const UvFsSubmit& submit, UvFsCompletion completion);

// The same request run at once on the calling thread (`submit` gets no handler, so libuv makes
// the system call itself instead of handing it to a worker thread); the completion runs before
// this returns. For calls that take less than the two thread hand-offs a worker costs: a stat,
// an open, the close of a file only read, a small read. A call that blocks blocks the loop.
void runUvFsRequestNow(const UvFsSubmit& submit, const UvFsCompletion& completion);

// Logs a request's outcome at debug level: the success text, or the failure text with the libuv
// error message and number as its two "{}" fields. Returns true when the result is not negative.
bool logUvFsOutcome(ssize_t result, const char* successText, const char* failureText);

}  // namespace velmora
