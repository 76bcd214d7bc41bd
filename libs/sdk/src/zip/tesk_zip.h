#pragma once
#include "filesystem/filesystem_module.h"
#include "zip/zip_archive_record.h"
#include "zip/zip_module.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace velmora {

class LibuvLoop;

// The ZIP module on the SDK's own writer (ZipWriter, deflate on zlib), whose file output goes
// through the file hooks (velmora_fopen and the others) to a file layer of the module's own on
// the ZIP loop. Writes never wait for the disk: each block is queued to the file layer, so the
// compression of the next block overlaps with the file write of the previous one, and only the
// archive's close waits for the last write.
//
// Every module takes the next id of a process-wide counter (the first is 1) and is listed in a
// process-wide registry, under a mutex, for the hooks to find it; archive ids count from 1 per
// module. Archives and hooks are touched on the ZIP loop only. Stop and join the ZIP loop
// before deleting the module: archives still open are then dropped unwritten.
class TeskZip final : public ZipModule {
public:
    // The module's file layer runs on `zipLoop` and reports there too. Neither loop is owned.
    TeskZip(LibuvLoop* zipLoop, TaskManager* resultTaskManager);
    // The same with a given file layer, which must run and report on `zipLoop` (tests wrap the
    // real one to break it).
    TeskZip(LibuvLoop* zipLoop, TaskManager* resultTaskManager,
            std::unique_ptr<FilesystemModule> files);
    ~TeskZip() override;

    uint32_t getId() const { return id_; }

    // The registered module with this id, or null. Any thread.
    static TeskZip* findModule(uint32_t id);

    // The file hooks' side, on the ZIP loop only.
    // Creates the file of the newest archive under its temporary name (PartFile) and
    // returns its record; the open's result is reported when the file layer has answered.
    ZipArchiveRecord* openArchiveFile(const std::string& path);
    // Queues a copy of the bytes at the record's write position; returns the count queued.
    std::size_t writeArchiveFile(ZipArchiveRecord& record, const uint8_t* data, std::size_t size);
    // Closes the file and moves it to the archive's path (or removes it after a failure) once
    // no write is pending.
    void closeArchiveFile(ZipArchiveRecord& record);

protected:
    void zipOpen(const std::string& path, Callback callback) override;
    void zipClose(int32_t archiveId, Callback callback) override;
    void zipAbort(int32_t archiveId, Callback callback) override;
    void zipEntryOpen(int32_t archiveId, const std::string& name, uint64_t expectedSize,
                      Callback callback) override;
    void zipEntryClose(int32_t archiveId, Callback callback) override;
    void zipEntryWrite(int32_t archiveId, const std::vector<uint8_t>& bytes,
                       Callback callback) override;
    void zipEntryFolder(int32_t archiveId, const std::string& name, Callback callback) override;

private:
    // The record of an archive that takes entry operations, or null.
    ZipArchiveRecord* openArchive(int32_t archiveId);
    void onArchiveFileOpened(ZipArchiveRecord& record, std::unique_ptr<File> file);
    void onWriteDone(ZipArchiveRecord& record, bool ok);
    // Ends the archive with the writer: it writes the directory and closes the file.
    void closeWriter(ZipArchiveRecord& record, Callback callback);
    void finishClose(ZipArchiveRecord& record);
    // Reports `result` with the record's callback and lets the record go.
    void finishArchive(ZipArchiveRecord& record, int32_t result);
    void checkLoopThread() const;

    LibuvLoop* const loop_;
    const uint32_t id_;
    int32_t lastArchiveId_ = 0;
    std::unique_ptr<FilesystemModule> files_;
    std::map<int32_t, std::unique_ptr<ZipArchiveRecord>> archives_;
};

}  // namespace velmora
