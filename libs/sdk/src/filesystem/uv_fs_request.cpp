#include "filesystem/uv_fs_request.h"

#include <spdlog/spdlog.h>

#include <memory>

namespace velmora {

namespace {

struct UvFsRecord {
    uv_fs_t request{};
    UvFsCompletion completion;
};

void finish(std::unique_ptr<UvFsRecord> record) {
    record->completion(record->request);
    uv_fs_req_cleanup(&record->request);
}

void onUvFsDone(uv_fs_t* request) {
    finish(std::unique_ptr<UvFsRecord>(static_cast<UvFsRecord*>(request->data)));
}

}  // namespace

void startUvFsRequest(const UvFsSubmit& submit, UvFsCompletion completion) {
    auto record = std::make_unique<UvFsRecord>();
    record->completion = std::move(completion);
    record->request.data = record.get();
    int submitted = submit(&record->request, &onUvFsDone);
    if (submitted < 0) {
        // libuv never calls back for a refused request; the caller still gets its one result.
        record->request.result = submitted;
        finish(std::move(record));
        return;
    }
    static_cast<void>(record.release());  // owned by libuv until onUvFsDone
}

void runUvFsRequestNow(const UvFsSubmit& submit, const UvFsCompletion& completion) {
    uv_fs_t request{};
    const int result = submit(&request, nullptr);
    if (result < 0) {
        // A refusal before the call sets no result of its own.
        request.result = result;
    }
    completion(request);
    uv_fs_req_cleanup(&request);
}

bool logUvFsOutcome(ssize_t result, const char* successText, const char* failureText) {
    if (result < 0) {
        spdlog::debug(fmt::runtime(failureText), uv_strerror(static_cast<int>(result)), result);
        return false;
    }
    spdlog::debug(fmt::runtime(successText));
    return true;
}

}  // namespace velmora
