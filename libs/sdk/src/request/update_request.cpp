#include "request/update_request.h"

#include <spdlog/spdlog.h>

#include "UpdateMessage_generated.h"
#include "UpdateResponse_generated.h"
#include "api/api_manager.h"
#include "crypto/crypto_manager.h"
#include "request/account_reading.h"

namespace velmora {
namespace {

// The "UPDR" table as the generated verifier checks it, without the nested description.
struct UpdateResponseTable : flatbuffers::Table {
    bool Verify(flatbuffers::Verifier& verifier) const {
        return VerifyTableStart(verifier) &&
               VerifyField<std::int32_t>(verifier, UpdateResponse::VT_ERROR, 4) &&
               VerifyOffset(verifier, UpdateResponse::VT_UPDATEINFO) &&
               verifier.VerifyVector(GetPointer<const flatbuffers::Vector<std::uint8_t>*>(UpdateResponse::VT_UPDATEINFO)) &&
               VerifyOffset(verifier, UpdateResponse::VT_UPDATESIGNATURE) &&
               verifier.VerifyVector(GetPointer<const flatbuffers::Vector<std::uint8_t>*>(UpdateResponse::VT_UPDATESIGNATURE)) &&
               verifier.EndTable();
    }
};

}  // namespace

UpdateRequest::UpdateRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::Update, std::move(actionData)),
      askedApp_(getActionData()->getText5String()),
      askedPlatform_(getActionData()->getText3String()) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // The three texts always go out, an unset one as an empty string.
    const auto app = fbb.CreateString(askedApp_);
    const auto platform = fbb.CreateString(askedPlatform_);
    const auto platformVersion = fbb.CreateString(action.getText4String());
    UpdateMessageBuilder message(fbb);
    message.add_app(app);
    message.add_version(static_cast<std::uint32_t>(action.getNumber1()));  // 0 stays off the wire
    message.add_platform(platform);
    message.add_platformVersion(platformVersion);
    setMessage(fbb, message.Finish().Union());
}

bool UpdateRequest::verifyFlatbuffer(const std::uint8_t* data, std::size_t length) const {
    const bool plain = responseFraming() == ResponseFraming::kPlain;
    // Shorter than (prefix,) root offset and identifier, or past what the verifier can take.
    const std::size_t minimum = plain ? wire_detail::kMinimumPlainSize : wire_detail::kMinimumPrefixedSize;
    if (data == nullptr || length < minimum || length >= FLATBUFFERS_MAX_BUFFER_SIZE) return false;
    flatbuffers::Verifier verifier(data, length);
    return plain ? verifier.VerifyBuffer<UpdateResponseTable>(UpdateResponseIdentifier())
                 : verifier.VerifySizePrefixedBuffer<UpdateResponseTable>(UpdateResponseIdentifier());
}

bool UpdateRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<UpdateResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // Kept as bytes only: nothing of the description is read before the signature over these
    // very bytes has been verified, so whoever answers the API without the signing key cannot
    // make the reading do anything.
    updateInfo_ = bytesOf(response->updateInfo());
    signature_ = bytesOf(response->updateSignature());
    return true;
}

void UpdateRequest::applyResults(ApiManager& manager) {
    const auto action = getActionData();
    if (action && !action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    CryptoManager* crypto = manager.getCryptoManager();
    // Nothing to check against: the outcome cannot be anything but a wrong signature.
    if (crypto == nullptr || updateInfo_.empty() || signature_.empty()) {
        signatureChecked(false);
        return;
    }
    auto self = std::static_pointer_cast<UpdateRequest>(shared_from_this());
    // The request outlives the check: the bytes it reads are members of the captured request.
    crypto->verifyUpdate(updateInfo_, signature_, [self](bool valid) { self->signatureChecked(valid); });
}

void UpdateRequest::signatureChecked(bool valid) {
    // Read only now, from bytes whose signature has just verified.
    std::optional<UpdateDescription> description;
    if (valid && !updateInfo_.empty() && !signature_.empty()) {
        description = readUpdateInfo(updateInfo_);
    }
    if (!description) {
        rejectDescription();
        notifyFinished();
        return;
    }
    description_ = std::move(*description);
    if (const std::string problem = descriptionProblem(); !problem.empty()) {
        // Signed, but for something else: using it would install another product's files.
        spdlog::error("[req]{}: {}", getTypeName(), problem);
        rejectDescription();
    } else {
        spdlog::debug("Correct update signature");
    }
    notifyFinished();
}

std::string UpdateRequest::descriptionProblem() const {
    if (description_.app != askedApp_ || description_.platform != askedPlatform_)
        return fmt::format("Signed update is for \"{}\" on \"{}\", not \"{}\" on \"{}\"",
                           description_.app, description_.platform, askedApp_, askedPlatform_);
    return {};
}

void UpdateRequest::rejectDescription() {
    spdlog::error("Wrong update signature");
    if (auto action = getActionData()) action->setError(kCryptographicError);
    description_ = UpdateDescription{};
}

}  // namespace velmora
