#pragma once
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UpdateResponse_generated.h"

namespace velmora::test {

// `UpdateInfo` bytes whose file list holds `references` offsets to one entry with a path of
// `pathSize` bytes: a few KiB that verify, but read one copy per reference.
inline std::vector<std::uint8_t> amplifiedUpdateInfo(int references, std::size_t pathSize) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto path = fbb.CreateString(std::string(pathSize, 'p'));
    const auto hash = fbb.CreateString("h");
    const auto entry = CreateFileUpdate(fbb, path, hash);
    const std::vector<flatbuffers::Offset<FileUpdate>> list(static_cast<std::size_t>(references), entry);
    const auto files = fbb.CreateVector(list);
    const auto app = fbb.CreateString("com.velmora.desktop");
    const auto platform = fbb.CreateString("Windows");
    fbb.Finish(CreateUpdateInfo(fbb, app, 1080300, platform, 0, 0, files));
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace velmora::test
