#pragma once
#include <cstdint>

namespace velmora {

// The two directions of the transfer engine, also the index of everything kept per direction.
enum TransferKind : std::int32_t { kUpload = 0, kDownload = 1 };
inline constexpr int kTransferKindCount = 2;

// "upload" / "download", and the plural forms, as the log lines name the kinds.
inline const char* transferKindName(std::int32_t kind) {
    return kind == kUpload ? "upload" : "download";
}
inline const char* transferKindPlural(std::int32_t kind) {
    return kind == kUpload ? "uploads" : "downloads";
}

// Chunks follow the file's 1 MiB grid.
inline constexpr std::int64_t kChunkSize = 1048576;

// The exclusive end of the chunk that starts at `offset`: the next grid line, or `limit`.
inline std::int64_t chunkEnd(std::int64_t offset, std::int64_t limit) {
    const std::int64_t gridEnd = (offset / kChunkSize) * kChunkSize + kChunkSize;
    return gridEnd < limit ? gridEnd : limit;
}

}  // namespace velmora
