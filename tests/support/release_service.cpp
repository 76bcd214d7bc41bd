#include "support/release_service.h"

#include <filesystem>

#include "support/file_bytes.h"

namespace velmora::test {
namespace {

ServiceResponse fileContent(const std::string& path) {
    ServiceResponse response;
    if (auto content = readText(path))
        response.body = std::move(*content);
    else
        response.status = 404;
    return response;
}

}  // namespace

void serveRelease(LoopbackHttpsService& service, const std::string& responseFile,
                  const std::string& filesFolder) {
    service.handle("/api", [responseFile](const RecordedRequest&) { return fileContent(responseFile); });
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(filesFolder)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        const std::string listed = "/" + fs::relative(entry.path(), filesFolder).generic_string();
        service.handle("/files" + listed, [path](const RecordedRequest&) { return fileContent(path); });
    }
}

}  // namespace velmora::test
