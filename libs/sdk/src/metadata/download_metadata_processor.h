#pragma once
#include "metadata/metadata_processor.h"

namespace velmora {

// Downloads a metadata blob: one request to the transfer link, the whole answer decrypted with
// the record's key and written as the whole local file. A blob of size 0 has nothing to fetch:
// the local file is written empty without a request.
class DownloadMetadataProcessor : public MetadataProcessor {
public:
    DownloadMetadataProcessor(HttpModule* http, CryptoManager* crypto,
                              FilesystemModule* filesystem, MetadataManager* manager);

    void onHttpRequestFinished(HttpRequest* request) override;

protected:
    void sendNextRequest(HttpRequest* request) override;

private:
    void write(std::uint64_t attempt, std::shared_ptr<const std::vector<std::uint8_t>> plain);
};

}  // namespace velmora
