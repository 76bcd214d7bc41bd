#pragma once
#include "filesystem/file.h"
#include "filesystem/part_file.h"
#include "zip/zip_module.h"
#include "zip/zip_writer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

class TeskZip;

// One archive of a TeskZip, from its open until its file is closed or removed. It is also the
// stream that the file hooks hand around. Touched on the ZIP loop only.
struct ZipArchiveRecord {
    enum class State {
        // The file is being created; no other operation is taken yet.
        kOpening,
        // Entries may be written.
        kOpen,
        // The writer has finished; the file's last writes and its close are under way.
        kClosing,
    };

    // The archive's file; none until its open has completed.
    std::unique_ptr<File> file;
    // The archive offset of the next byte handed to the file.
    uint64_t writePosition = 0;
    TeskZip* module = nullptr;
    // Where the archive goes once it is whole; it is written under `part` until then.
    std::string path;
    std::shared_ptr<PartFile> part;
    // The pending result: the open's, later the close's or the abort's.
    ZipModule::Callback callback;
    std::unique_ptr<ZipWriter> writer;
    int32_t archiveId = 0;
    // Writes handed to the file layer and not completed yet.
    uint32_t pendingWrites = 0;
    // The writer closed the file while writes were pending: the close waits for them.
    bool closeRequested = false;
    // A write failed or the archive is aborted: the file is removed at the close.
    bool failed = false;
    State state = State::kOpening;
};

}  // namespace velmora
