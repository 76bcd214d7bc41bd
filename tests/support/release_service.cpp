/*
 * Serves one release from disk through a loopback HTTPS service. On every /api request the update
 * response file is read and re-framed the way a service sends it. Each file found under the folder
 * at setup gets its own route, which rereads that file on each request.
 */
#include "support/release_service.h"

#include <filesystem>

#include "UpdateResponse_generated.h"
#include "support/file_bytes.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

ServiceResponse fileContent(const std::string& path) {
    ServiceResponse response;
    // A missing or unreadable file is answered with 404 and an empty body; otherwise the default
    // status stays.
    if (auto content = readText(path))
        response.body = std::move(*content);
    else
        response.status = 404;
    return response;
}

// The published response rebuilt as the service sends it: aligned from its own start, with its
// length in front.
ServiceResponse updateResponse(const std::string& path) {
    ServiceResponse response = fileContent(path);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(response.body.data());
    flatbuffers::Verifier verifier(bytes, response.body.size());
    // A 404, or a body that fails verification, is returned unchanged.
    if (response.status != 200 || !VerifySizePrefixedUpdateResponseBuffer(verifier)) return response;
    const UpdateResponse* published = GetSizePrefixedUpdateResponse(bytes);
    flatbuffers::FlatBufferBuilder fbb;
    const auto vector = [&fbb](const flatbuffers::Vector<std::uint8_t>* v) {
        // An absent vector gives offset 0, which the generated Create function leaves out of the
        // table.
        return v ? fbb.CreateVector(v->data(), v->size()) : 0;
    };
    const auto info = vector(published->updateInfo());
    const auto signature = vector(published->updateSignature());
    const auto framed =
        lengthFramed(fbb, CreateUpdateResponse(fbb, published->error(), info, signature).Union(), "UPDR");
    response.body.assign(framed.begin(), framed.end());
    return response;
}

}  // namespace

void serveRelease(LoopbackHttpsService& service, const std::string& responseFile,
                  const std::string& filesFolder, std::function<void()> beforeListAnswer) {
    service.handle("/api", [responseFile, beforeListAnswer](const RecordedRequest&) {
        if (beforeListAnswer) beforeListAnswer();
        return updateResponse(responseFile);
    });
    namespace fs = std::filesystem;
    // Routes are fixed here, so files created later get none.
    for (const auto& entry : fs::recursive_directory_iterator(filesFolder)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        // This is the path relative to the folder, with forward slashes. For example,
        // folder/a/b.bin becomes "/a/b.bin", giving the route "/files/a/b.bin".
        const std::string listed = "/" + fs::relative(entry.path(), filesFolder).generic_string();
        service.handle("/files" + listed, [path](const RecordedRequest&) { return fileContent(path); });
    }
}

}  // namespace velmora::test
