#include "request/update_info.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>

#include "UpdateResponse_generated.h"
#include "request/wire_schema.h"

namespace velmora {
namespace {

std::string text(const flatbuffers::String* s) {
    return s ? s->str() : std::string();
}

}  // namespace

std::vector<std::uint8_t> buildUpdateInfo(const UpdateDescription& d) {
    flatbuffers::FlatBufferBuilder fbb(4096);
    std::vector<flatbuffers::Offset<FileUpdate>> files;
    const std::size_t count = std::min(d.paths.size(), d.hashes.size());
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto path = fbb.CreateString(d.paths[i]);
        auto hash = fbb.CreateString(d.hashes[i]);
        files.push_back(CreateFileUpdate(fbb, path, hash));
    }
    auto app = fbb.CreateString(d.app);
    auto platform = fbb.CreateString(d.platform);
    auto changelog = fbb.CreateString(d.changelog);
    auto updateUrl = fbb.CreateString(d.updateUrl);
    auto list = fbb.CreateVector(files);
    fbb.Finish(CreateUpdateInfo(fbb, app, d.version, platform, changelog, updateUrl, list));
    return std::vector<std::uint8_t>(fbb.GetBufferPointer(),
                                     fbb.GetBufferPointer() + fbb.GetSize());
}

std::optional<UpdateDescription> readUpdateInfo(std::span<const std::uint8_t> bytes) {
    // The verifier asserts instead of failing on buffers past its maximum size.
    if (bytes.empty() || bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE)
        return std::nullopt;
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (!verifier.VerifyBuffer<UpdateInfo>(nullptr))
        return std::nullopt;

    const UpdateInfo* info = flatbuffers::GetRoot<UpdateInfo>(bytes.data());
    // The verifier accepts many references to one string or entry in constant time; copied
    // once per reference they would take far more memory than was sent. A description built
    // honestly holds each of its texts once, so together they never exceed its size.
    std::size_t budget = bytes.size();
    const auto fits = [&budget](const flatbuffers::String* s) {
        const std::size_t size = s ? s->size() : 0;
        if (size > budget) return false;
        budget -= size;
        return true;
    };
    if (!fits(info->app()) || !fits(info->platform()) || !fits(info->changelog()) ||
        !fits(info->updateUrl()))
        return std::nullopt;
    const auto* files = info->updatedFiles();
    if (files != nullptr) {
        for (const FileUpdate* file : *files) {
            if (file != nullptr && (!fits(file->path()) || !fits(file->hash())))
                return std::nullopt;
        }
    }

    UpdateDescription d;
    d.app = text(info->app());
    d.version = info->version();
    d.platform = text(info->platform());
    d.changelog = text(info->changelog());
    d.updateUrl = text(info->updateUrl());
    if (files != nullptr) {
        d.paths.reserve(files->size());
        d.hashes.reserve(files->size());
        for (const FileUpdate* file : *files) {
            // Vectors of tables may hold null offsets only in malformed buffers, which the
            // verifier has refused; the check keeps a reader bug from becoming a crash.
            d.paths.push_back(file ? text(file->path()) : std::string());
            d.hashes.push_back(file ? text(file->hash()) : std::string());
        }
    }
    return d;
}

std::vector<std::uint8_t> buildUpdateResponse(std::span<const std::uint8_t> info,
                                              std::span<const std::uint8_t> signature,
                                              std::int32_t error) {
    flatbuffers::FlatBufferBuilder fbb(info.size() + signature.size() + 64);
    auto infoVector = fbb.CreateVector(info.data(), info.size());
    auto signatureVector = fbb.CreateVector(signature.data(), signature.size());
    finishWire(fbb, CreateUpdateResponse(fbb, error, infoVector, signatureVector).Union(), "UPDR");
    return std::vector<std::uint8_t>(fbb.GetBufferPointer(),
                                     fbb.GetBufferPointer() + fbb.GetSize());
}

}  // namespace velmora
