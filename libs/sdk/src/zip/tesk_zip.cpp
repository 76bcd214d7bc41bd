/*
 * Implements the ZIP module's archive lifecycle on the ZIP loop, linking the ZipWriter's file
 * hooks to an asynchronous file layer. zipOpen creates a record and opens the writer under a name
 * prefixed with the module id. The hooks call back into openArchiveFile, which prepares and opens
 * a temporary PartFile beside the target and reports the archive id through onArchiveFileOpened.
 * Writes are queued and counted in the record. A close waits for that count to reach zero, then
 * finishClose closes and renames the file, or aborts it after a failure. finishArchive reports the
 * final result and hands the record to the loop for deletion.
 */
#include "zip/tesk_zip.h"

#include "filesystem/libuv_filesystem.h"
#include "loop/libuv_loop.h"
#include "zip/zip_file_hooks.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <mutex>
#include <utility>

namespace velmora {

namespace {

// The mutex guards the map because findModule may run on any thread.
struct Registry {
    std::mutex mutex;
    std::map<uint32_t, TeskZip*> modules;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Atomic, so concurrent constructions get distinct ids; the first is 1.
uint32_t nextModuleId() {
    static std::atomic<uint32_t> lastId{0};
    return ++lastId;
}

// The file layer takes at most this much in one write.
constexpr std::size_t kLargestFileWrite = std::size_t{1} << 30;

}  // namespace

TeskZip::TeskZip(LibuvLoop* zipLoop, TaskManager* resultTaskManager)
    : TeskZip(zipLoop, resultTaskManager, std::make_unique<LibuvFilesystem>(zipLoop, zipLoop)) {}

TeskZip::TeskZip(LibuvLoop* zipLoop, TaskManager* resultTaskManager,
                 std::unique_ptr<FilesystemModule> files)
    : ZipModule(zipLoop, resultTaskManager),
      loop_(zipLoop),
      id_(nextModuleId()),
      files_(std::move(files)) {
    // Registered at once, so the hooks can find the module as soon as it exists.
    std::lock_guard lock(registry().mutex);
    registry().modules[id_] = this;
}

TeskZip::~TeskZip() {
    {
        std::lock_guard lock(registry().mutex);
        // Removed first, under the lock, so findModule stops returning the module before its parts
        // are torn down.
        registry().modules.erase(id_);
    }
    // Records go before the file layer, since their files came from it.
    archives_.clear();
    files_.reset();
}

TeskZip* TeskZip::findModule(uint32_t id) {
    std::lock_guard lock(registry().mutex);
    auto found = registry().modules.find(id);
    return found != registry().modules.end() ? found->second : nullptr;
}

void TeskZip::checkLoopThread() const {
    assert(loop_->isCurrentThread());
}

void TeskZip::zipOpen(const std::string& path, Callback callback) {
    checkLoopThread();
    spdlog::debug("[zipio] zipOpen");
    // Archive ids count from 1 within this module.
    const int32_t archiveId = ++lastArchiveId_;
    auto owned = std::make_unique<ZipArchiveRecord>();
    ZipArchiveRecord& record = *owned;
    record.callback = std::move(callback);
    // Stored before ZipWriter::open, because the hooks run during that call and find the record
    // through lastArchiveId_.
    archives_[archiveId] = std::move(owned);
    // The writer opens its file through velmora_fopen before it returns.
    record.writer = ZipWriter::open(std::to_string(id_) + "#" + path, ZipWriter::kDefaultLevel,
                                    'w', zipFileHooks());
    if (!record.writer) {
        // Set here too, because finishArchive finds the record by this id.
        record.archiveId = archiveId;
        finishArchive(record, -1);
    }
}

ZipArchiveRecord* TeskZip::openArchiveFile(const std::string& path) {
    checkLoopThread();
    // Precondition: called during the zipOpen of the newest archive.
    auto found = archives_.find(lastArchiveId_);
    if (found == archives_.end()) {
        return nullptr;
    }
    ZipArchiveRecord* record = found->second.get();
    record->module = this;
    record->archiveId = lastArchiveId_;
    record->path = path;
    // The archive is written under a temporary name and takes its own only when it is whole.
    // No path, or a folder at the path that the archive could never replace, fails the open,
    // as a path in a missing folder does.
    const bool named = !path.empty();
    // The stat answers later; the record is returned before any file exists.
    files_->linkStat(path, [this, record, path, named](int32_t kind, int64_t, uint64_t,
                                                       bool exists) {
        // An empty path fails, and so does an existing folder. An existing plain file is accepted
        // and replaced at commit.
        if (!named || (exists && kind == kFolderKind)) {
            onArchiveFileOpened(*record, nullptr);
            return;
        }
        record->part = PartFile::beside(path);
        record->part->prepare(*files_, [this, record](bool made) {
            if (!made) {
                onArchiveFileOpened(*record, nullptr);
                return;
            }
            record->part->open(*files_, kWriteAccess, [this, record](std::unique_ptr<File> file) {
                if (!file)
                    record->part->discard(*files_, {});
                onArchiveFileOpened(*record, std::move(file));
            });
        });
    });
    return record;
}

void TeskZip::onArchiveFileOpened(ZipArchiveRecord& record, std::unique_ptr<File> file) {
    checkLoopThread();
    spdlog::debug("[zipio] FOPEN result");
    if (!file) {
        // No file to write to: the archive is not open, so every later operation on its id is
        // refused.
        finishArchive(record, -1);
        return;
    }
    record.file = std::move(file);
    record.writePosition = 0;
    record.state = ZipArchiveRecord::State::kOpen;
    // The callback is cleared as it is used, so it fires once; on success the archive id is the
    // result.
    notifyResult(record.archiveId, std::exchange(record.callback, nullptr));
}

std::size_t TeskZip::writeArchiveFile(ZipArchiveRecord& record, const uint8_t* data,
                                      std::size_t size) {
    checkLoopThread();
    spdlog::debug("[zipio] FWRITE");
    // No file: the failure is recorded, and zero bytes are reported as written.
    if (!record.file) {
        record.failed = true;
        return 0;
    }
    for (std::size_t done = 0; done < size;) {
        // A 2.5 GiB block becomes writes of 1 GiB, 1 GiB and 0.5 GiB at consecutive positions.
        const std::size_t part = std::min(size - done, kLargestFileWrite);
        // Copied because the caller's buffer may change after return. The shared pointer in the
        // callback keeps the copy alive until its write answers.
        auto copy = std::make_shared<std::vector<uint8_t>>(data + done, data + done + part);
        ++record.pendingWrites;
        record.file->write(record.writePosition, copy->data(), static_cast<uint32_t>(part),
                           [this, &record, copy](bool ok) { onWriteDone(record, ok); });
        record.writePosition += part;
        done += part;
    }
    spdlog::debug("[zipio] FWRITE finish");
    // The full size is returned before any write completes; a later failure shows only through
    // record.failed.
    return size;
}

void TeskZip::onWriteDone(ZipArchiveRecord& record, bool ok) {
    checkLoopThread();
    spdlog::debug("[zipio] FWRITE result {}", ok);
    if (!ok) {
        spdlog::debug("[zipio] FWRITE failed");
        record.failed = true;
    }
    --record.pendingWrites;
    // A close that arrived while writes were in flight runs when the last one answers.
    if (record.pendingWrites == 0 && record.closeRequested) {
        spdlog::debug("[zipio] Running pending FCLOSE");
        finishClose(record);
    }
}

void TeskZip::closeArchiveFile(ZipArchiveRecord& record) {
    checkLoopThread();
    spdlog::debug("[zipio] FCLOSE");
    if (record.pendingWrites > 0) {
        spdlog::debug("[zipio] Pending writes, postponing FCLOSE");
        record.closeRequested = true;
        return;
    }
    finishClose(record);
}

void TeskZip::finishClose(ZipArchiveRecord& record) {
    record.closeRequested = false;
    // Any failed write or an abort leads here; the result is -2.
    if (record.failed) {
        // Opened for writing, so the abort removes the incomplete file.
        record.file->abort([this, &record](bool ok) {
            spdlog::debug("[zipio] ABORT result {}", ok);
            finishArchive(record, -2);
        });
        return;
    }
    record.file->close([this, &record](bool ok) {
        spdlog::debug("[zipio] FCLOSE result {}", ok);
        if (!ok) {
            // A failed close removes the temporary file and reports -1.
            record.part->discard(*files_, [this, &record](bool) { finishArchive(record, -1); });
            return;
        }
        // The commit renames the temporary file onto the archive's path.
        record.part->commit(*files_, [this, &record](bool renamed) {
            if (!renamed) spdlog::error("[zipio] Unable to move the archive to {}", record.path);
            finishArchive(record, renamed ? 0 : -1);
        });
    });
}

void TeskZip::finishArchive(ZipArchiveRecord& record, int32_t result) {
    // Taken out before the record can be deleted.
    Callback callback = std::move(record.callback);
    auto found = archives_.find(record.archiveId);
    // The entry is removed only when it holds this very record.
    if (found != archives_.end() && found->second.get() == &record) {
        // This runs inside a callback of the record's own file.
        loop_->deferDelete(std::move(found->second));
        archives_.erase(found);
    }
    // Last: once the caller has its result, the module is done with the archive.
    notifyResult(result, std::move(callback));
}

ZipArchiveRecord* TeskZip::openArchive(int32_t archiveId) {
    auto found = archives_.find(archiveId);
    // Only archives whose file opened successfully and that are not closing pass; a second close
    // of the same id gets -1.
    if (found == archives_.end() || found->second->state != ZipArchiveRecord::State::kOpen) {
        spdlog::debug("[zipio] Archive {} is not open", archiveId);
        return nullptr;
    }
    return found->second.get();
}

void TeskZip::closeWriter(ZipArchiveRecord& record, Callback callback) {
    record.callback = std::move(callback);
    // Marked closing first, so entry operations issued during the close are refused.
    record.state = ZipArchiveRecord::State::kClosing;
    // The writer ends here; the record stays until its file has answered.
    std::unique_ptr<ZipWriter> writer = std::move(record.writer);
    // The writer writes the directory and closes its file through the hooks, which ends in
    // closeArchiveFile. The writer is destroyed when this method returns.
    writer->close();
}

void TeskZip::zipClose(int32_t archiveId, Callback callback) {
    checkLoopThread();
    spdlog::debug("[zipio] zipClose");
    ZipArchiveRecord* record = openArchive(archiveId);
    if (record == nullptr) {
        notifyResult(-1, std::move(callback));
        return;
    }
    closeWriter(*record, std::move(callback));
}

void TeskZip::zipAbort(int32_t archiveId, Callback callback) {
    checkLoopThread();
    spdlog::debug("[zipio] zipAbort");
    ZipArchiveRecord* record = openArchive(archiveId);
    if (record == nullptr) {
        notifyResult(-1, std::move(callback));
        return;
    }
    // Marked failed, so finishClose removes the file and reports -2.
    record->failed = true;
    closeWriter(*record, std::move(callback));
}

void TeskZip::zipEntryOpen(int32_t archiveId, const std::string& name, uint64_t expectedSize,
                           Callback callback) {
    checkLoopThread();
    spdlog::debug("[zipio] zipEntryOpen");
    ZipArchiveRecord* record = openArchive(archiveId);
    // Unknown, still-opening or closing ids get kZipNotInitialized.
    notifyResult(
        record != nullptr ? record->writer->entryOpen(name, expectedSize) : kZipNotInitialized,
        std::move(callback));
}

void TeskZip::zipEntryClose(int32_t archiveId, Callback callback) {
    checkLoopThread();
    spdlog::debug("[zipio] zipEntryClose");
    ZipArchiveRecord* record = openArchive(archiveId);
    notifyResult(record != nullptr ? record->writer->entryClose() : kZipNotInitialized,
                 std::move(callback));
}

void TeskZip::zipEntryWrite(int32_t archiveId, const std::vector<uint8_t>& bytes,
                            Callback callback) {
    checkLoopThread();
    spdlog::debug("[zipio] zipEntryWrite");
    ZipArchiveRecord* record = openArchive(archiveId);
    int32_t result = kZipNotInitialized;
    if (record != nullptr) {
        // Once any write has failed, every later entry write returns -2 without reaching the
        // writer.
        result = record->failed ? -2 : record->writer->entryWrite(bytes.data(), bytes.size());
    }
    notifyResult(result, std::move(callback));
}

void TeskZip::zipEntryFolder(int32_t archiveId, const std::string& name, Callback callback) {
    checkLoopThread();
    spdlog::debug("[zipio] zipEntryFolder");
    ZipArchiveRecord* record = openArchive(archiveId);
    if (record == nullptr) {
        notifyResult(kZipNotInitialized, std::move(callback));
        return;
    }
    std::string folder = name;
    // "docs" becomes "docs/"; "docs/" and "docs\\" stay as given; an empty name becomes "/".
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) {
        folder += '/';
    }
    // A folder is an entry opened and closed at once, with no data.
    int32_t result = record->writer->entryOpen(folder);
    if (result == kZipOk) {
        result = record->writer->entryClose();
    }
    notifyResult(result, std::move(callback));
}

}  // namespace velmora
