#pragma once
#include "filesystem/libuv_filesystem.h"

#include <memory>
#include <string>

namespace velmora::testing {

// A File that passes every back-end operation on to the real file it wraps; a test overrides
// the one it wants to watch or break.
class ForwardingFile : public File {
public:
    explicit ForwardingFile(std::unique_ptr<File> inner)
        : File(inner->getTaskManager()), inner_(std::move(inner)) {}
    void readFile(uint64_t offset, uint32_t size, std::unique_ptr<std::vector<uint8_t>> storage,
                  DataCallback callback) override {
        inner_->readFile(offset, size, std::move(storage), std::move(callback));
    }
    void writeFile(uint64_t offset, const uint8_t* data, uint32_t size,
                   ResultCallback callback) override {
        inner_->writeFile(offset, data, size, std::move(callback));
    }
    void closeFile(ResultCallback callback) override { inner_->closeFile(std::move(callback)); }
    void abortFile(ResultCallback callback) override { inner_->abortFile(std::move(callback)); }

protected:
    std::unique_ptr<File> inner_;
};

// The libuv file layer handing out its files wrapped in `Wrapper`, a ForwardingFile built from
// the real file and a `Wrapper::Shared` state common to all of them.
template <typename Wrapper>
class WrappingFilesystem : public LibuvFilesystem {
public:
    using LibuvFilesystem::LibuvFilesystem;
    using LibuvFilesystem::openFile;

    void openFile(const std::string& path, int mode, uint64_t size,
                  FileCallback callback) override {
        LibuvFilesystem::openFile(path, mode, size, wrapping(std::move(callback)));
    }
    // Temporary files open through their locks.
    void openLockedFile(const FileLock& lock, const std::string& path, int mode,
                        FileCallback callback) override {
        LibuvFilesystem::openLockedFile(lock, path, mode, wrapping(std::move(callback)));
    }

    std::shared_ptr<typename Wrapper::Shared> shared_ =
        std::make_shared<typename Wrapper::Shared>();

private:
    // The callback handing on the opened file wrapped; none stays none (the layer then closes
    // the file it opened).
    FileCallback wrapping(FileCallback callback) const {
        if (!callback)
            return {};
        return [shared = shared_, callback](std::unique_ptr<File> file) {
            callback(file ? std::make_unique<Wrapper>(std::move(file), shared) : nullptr);
        };
    }
};

// A file whose close reports failure after really closing, as a close that cannot flush does.
class FailingCloseFile : public ForwardingFile {
public:
    struct Shared {};
    FailingCloseFile(std::unique_ptr<File> inner, std::shared_ptr<Shared>)
        : ForwardingFile(std::move(inner)) {}
    void closeFile(ResultCallback callback) override {
        inner_->closeFile([callback](bool) { callback(false); });
    }
};

}  // namespace velmora::testing
