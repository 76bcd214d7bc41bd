#pragma once
#include "metadata/metadata_processor.h"

#include <memory>
#include <string>

namespace velmora {

class PartFile;

// Downloads a metadata blob: one request to the transfer link, the whole answer decrypted with
// the record's key and written as the whole local file, under a temporary name (PartFile)
// that replaces the target only once the write has succeeded; after a failure or a cancel the
// temporary file is removed and the target is left as it was. A blob of size 0 has nothing to
// fetch: the local file is written empty without a request.
class DownloadMetadataProcessor : public MetadataProcessor {
public:
    DownloadMetadataProcessor(HttpModule* http, CryptoManager* crypto,
                              FilesystemModule* filesystem, MetadataManager* manager);

    void onHttpRequestFinished(HttpRequest* request) override;

protected:
    void sendNextRequest(HttpRequest* request) override;

private:
    void write(std::shared_ptr<const std::vector<std::uint8_t>> plain);
    // Removes the temporary file; after a failure the current record, when it still is, then
    // finishes with error kIoError.
    void discard(const std::shared_ptr<PartFile>& part, bool failed);
};

}  // namespace velmora
