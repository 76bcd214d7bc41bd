#pragma once
#include "metadata/metadata_processor.h"

namespace velmora {

// Uploads a metadata blob: reads the whole local file, encrypts it with the record's key and
// sends it as the body of one request to the transfer link; the answer's body, when there is
// one, becomes the record's upload token. An empty file has nothing to encrypt and finishes
// with error kWrongParameters without a request.
class UploadMetadataProcessor : public MetadataProcessor {
public:
    UploadMetadataProcessor(HttpModule* http, CryptoManager* crypto, FilesystemModule* filesystem,
                            MetadataManager* manager);

    void onHttpRequestFinished(HttpRequest* request) override;

protected:
    void sendNextRequest(HttpRequest* request) override;

private:
    void encrypt(std::unique_ptr<std::vector<std::uint8_t>> plain);
};

}  // namespace velmora
