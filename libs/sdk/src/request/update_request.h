#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "request/network_request.h"
#include "request/update_info.h"

namespace velmora {

// Asks the service for the newest build of an application ("UPDM": application = text 5,
// version = number 1, platform = text 3, platform version = text 4) and keeps the signed
// description it answers with ("UPDR").
//
// Nothing unsigned reaches the caller: after a successful response the description is only kept
// when its signature verifies under the deployment's update key, both byte strings are present, the
// nested `UpdateInfo` passes the flatbuffers verifier, and it names the application and the
// platform that were asked for. Anything else ends the request with Error kCryptographicError
// ("Cryptographic error") and an empty description. A response carrying an error passes it on
// unchanged and skips the check.
//
// Threads: the API manager's loop, like every request.
class UpdateRequest : public NetworkRequest {
public:
    explicit UpdateRequest(std::shared_ptr<MutableActionData> actionData);

    // The response table with both byte vectors. The nested description is left unread until
    // its signature has verified: one that does not verify then, or whose texts add up to more
    // than its bytes, ends as a wrong signature instead of as a response that cannot be read.
    bool verifyFlatbuffer(const std::uint8_t* data, std::size_t length) const override;
    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    // A successful response is checked by the crypto manager (on the crypto loop); the request
    // finishes when the verdict is back. A response with an error finishes at once.
    void applyResults(ApiManager& manager) override;

    // The end of the signature check: `valid` is the crypto manager's verdict over the kept
    // update-info bytes and signature. Only a valid signature lets the description be read;
    // keeps it or leaves it empty, and finishes.
    void signatureChecked(bool valid);

    // The description, empty until a verified response has been applied.
    const UpdateDescription& getDescription() const { return description_; }
    const std::string& getApp() const { return description_.app; }
    std::uint32_t getVersion() const { return description_.version; }
    const std::string& getPlatform() const { return description_.platform; }
    const std::string& getChangelog() const { return description_.changelog; }
    const std::string& getUpdateUrl() const { return description_.updateUrl; }
    const std::vector<std::string>& getFilePaths() const { return description_.paths; }
    const std::vector<std::string>& getFileHashes() const { return description_.hashes; }
    // The signed bytes and the signature exactly as they arrived.
    const std::vector<std::uint8_t>& getUpdateInfo() const { return updateInfo_; }
    const std::vector<std::uint8_t>& getSignature() const { return signature_; }

private:
    // Why the kept description must not be used even with a valid signature, or empty.
    std::string descriptionProblem() const;
    void rejectDescription();

    // What was asked for, compared with what the signed description names.
    const std::string askedApp_;
    const std::string askedPlatform_;
    UpdateDescription description_;
    std::vector<std::uint8_t> updateInfo_;
    std::vector<std::uint8_t> signature_;
};

}  // namespace velmora
