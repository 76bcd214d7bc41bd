#pragma once
#include "filesystem/file.h"

#include <uv.h>

#include <string>

namespace velmora {

class LibuvFilesystem;

// An open file of the libuv back end; made only by a successful LibuvFilesystem::openFile.
// Its operations run on the owner's file-system loop and report through the owner's notify
// operations, so the owner must outlive the file and its requests. Destroying the object does
// not close the descriptor: close or abort it first.
class LibuvFile : public File {
public:
    LibuvFile(LibuvFilesystem* owner, uv_file descriptor, std::string path, int mode);
    ~LibuvFile() override;

    // Reads until `size` bytes are in: one read call of the system returns at most about 2 GiB.
    void readFile(uint64_t offset, uint32_t size, std::unique_ptr<std::vector<uint8_t>> storage,
                  DataCallback callback) override;
    // A write that stores fewer bytes than asked (a full disk, a file size limit) fails.
    void writeFile(uint64_t offset, const uint8_t* data, uint32_t size,
                   ResultCallback callback) override;
    void closeFile(ResultCallback callback) override;
    void abortFile(ResultCallback callback) override;

private:
    LibuvFilesystem* owner_;
    uv_file descriptor_;
    std::string path_;
    int mode_;
};

}  // namespace velmora
