// The composite operations of FilesystemModule: whole-file read and write and the content
// hashes. The whole-file read and write run their first step from the calling thread and the
// rest in the callbacks of posted operations, so every step reaches the back end on the
// file-system loop; the hashes run every step on that loop (below).
#include "filesystem/file_block_reader.h"
#include "filesystem/file_loop_step.h"
#include "filesystem/filesystem_module.h"
#include "integrity/file_signature.h"
#include "integrity/sparse_hash.h"

#include <spdlog/spdlog.h>

#include <limits>

namespace velmora {

namespace {

// Files up to this size get a full hash; larger ones a sparse hash of sampled blocks.
constexpr uint64_t kFullHashLimit = SparseHash::kBlockSize * SparseHash::kSampleCount;

std::vector<uint8_t> copyOrEmpty(const std::vector<uint8_t>* hash) {
    return hash != nullptr ? *hash : std::vector<uint8_t>();
}

// The hash results, posted from the file-system loop to the result task manager `to`.
void deliverHash(TaskManager* to, const HashCallback& callback, std::vector<uint8_t> full,
                 std::vector<uint8_t> sparse, uint64_t size, int64_t mtime, bool ok) {
    if (!callback) {
        return;
    }
    Module::runOrPostTo(to, [callback, full = std::move(full), sparse = std::move(sparse), size,
                             mtime, ok]() mutable {
        callback(std::move(full), std::move(sparse), size, mtime, ok);
    });
}

void deliverSparseHash(TaskManager* to, const SparseHashCallback& callback,
                       std::vector<uint8_t> sparse, uint64_t size, int64_t mtime, bool ok) {
    if (!callback) {
        return;
    }
    Module::runOrPostTo(to, [callback, sparse = std::move(sparse), size, mtime, ok]() mutable {
        callback(std::move(sparse), size, mtime, ok);
    });
}

void deliverOpenedHash(TaskManager* to, const FilesystemModule::OpenedHashCallback& callback,
                       std::unique_ptr<File> file, std::vector<uint8_t> full,
                       std::vector<uint8_t> sparse, uint64_t size, int64_t mtime, bool ok) {
    if (!callback) {
        // Nobody takes the file, so it is closed here.
        if (file) {
            std::shared_ptr<File> held(std::move(file));
            held->closeFile([held](bool) {});
        }
        return;
    }
    auto holder = std::make_shared<std::unique_ptr<File>>(std::move(file));
    Module::runOrPostTo(to, [callback, holder, full = std::move(full), sparse = std::move(sparse),
                             size, mtime, ok]() mutable {
        callback(std::move(*holder), std::move(full), std::move(sparse), size, mtime, ok);
    });
}

// What a hash read from an open file: ok, then the full and the sparse hash.
using BlocksHashed =
    std::function<void(bool ok, std::vector<uint8_t> full, std::vector<uint8_t> sparse)>;

// Reads `file` block by block; `closing`, when set, is the same file, closed at the end.
void readHashBlocks(File* file, std::shared_ptr<File> closing, uint64_t size,
                    FileBlockReader::Consume consume, FileBlockReader::Done done) {
    if (closing) {
        FileBlockReader::read(std::move(closing), size, std::move(consume), std::move(done));
    } else {
        FileBlockReader::readOpen(file, size, std::move(consume), std::move(done));
    }
}

// Every block through a FileSignature: its full hash (and its sparse hash, which it has only
// above the full-hash limit).
void hashEveryBlock(File* file, std::shared_ptr<File> closing, uint64_t size, BlocksHashed done) {
    auto signature = std::make_shared<FileSignature>();
    signature->initialize(size);
    readHashBlocks(
        file, std::move(closing), size,
        [signature](const std::vector<uint8_t>& block, uint64_t offset) {
            signature->addData(block);
            return offset + block.size();
        },
        [signature, done](bool readOk) {
            if (!readOk) {
                done(false, {}, {});
                return;
            }
            done(true, copyOrEmpty(signature->getFullHash()),
                 copyOrEmpty(signature->getSparseHash()));
        });
}

// Only the sampled blocks, through a SparseHash.
void hashSampledBlocksOf(File* file, std::shared_ptr<File> closing, uint64_t size,
                         BlocksHashed done) {
    auto sparse = std::make_shared<SparseHash>();
    sparse->initialize(size);
    readHashBlocks(
        file, std::move(closing), size,
        [sparse](const std::vector<uint8_t>& block, uint64_t) { return sparse->addData(block); },
        [sparse, done](bool readOk) {
            if (!readOk) {
                done(false, {}, {});
                return;
            }
            done(true, {}, copyOrEmpty(sparse->getSparseHash()));
        });
}

}  // namespace

void FilesystemModule::readFile(std::string path, DataCallback callback) {
    spdlog::debug("[fs] Starting readFile for {}", path);
    stat(path, [this, path, callback](int32_t kind, int64_t, uint64_t size, bool ok) {
        if (!ok || kind != kRegularFileKind) {
            notifyData(callback, nullptr);
            return;
        }
        // One read takes a 32-bit length; a larger file cannot come back whole.
        if (size > std::numeric_limits<uint32_t>::max()) {
            spdlog::debug("[fs] Error reading file: too large for a whole-file read ({} bytes)",
                          size);
            notifyData(callback, nullptr);
            return;
        }
        openReadAccess(path, [this, size, callback](std::unique_ptr<File> opened) {
            if (!opened) {
                notifyData(callback, nullptr);
                return;
            }
            std::shared_ptr<File> file = std::move(opened);
            file->read(0, static_cast<uint32_t>(size),
                       [this, file, callback](std::unique_ptr<std::vector<uint8_t>> data) {
                           auto holder = std::make_shared<decltype(data)>(std::move(data));
                           file->close([this, file, holder, callback](bool) {
                               notifyData(callback, std::move(*holder));
                           });
                       });
        });
    });
}

void FilesystemModule::writeIntoLockedFile(std::weak_ptr<const FileLock> lock, std::string path,
                                           const uint8_t* data, uint32_t size,
                                           ResultCallback callback) {
    runOrPost([this, lock = std::move(lock), path = std::move(path), data, size,
               callback = std::move(callback)] {
        spdlog::debug("[fs] Starting write into {}", path);
        writeWhole(
            [this, &lock, &path](FileCallback opened) {
                openLockedHere(lock, path, kWriteAccess, std::move(opened));
            },
            data, size, callback);
    });
}

// On the file-system loop: opens through `open`, writes the bytes at the start, closes.
void FilesystemModule::writeWhole(const OpenStep& open, const uint8_t* data, uint32_t size,
                                  const ResultCallback& callback) {
    open([this, data, size, callback](std::unique_ptr<File> opened) {
        if (!opened) {
            notifyResult(callback, false);
            return;
        }
        std::shared_ptr<File> file = std::move(opened);
        file->write(0, data, size, [this, file, callback](bool written) {
            // A failed close can lose buffered data, so it fails the write too.
            file->close([this, file, written, callback](bool closed) {
                notifyResult(callback, written && closed);
            });
        });
    });
}

void FilesystemModule::writeFile(std::string path, const uint8_t* data, uint32_t size,
                                 ResultCallback callback) {
    spdlog::debug("[fs] Starting writeFile for {}", path);
    // Removing first gives the bytes a new file of their own (a hard link elsewhere keeps the
    // old content). A file that is not there is fine; one that stays is only replaced when
    // the truncating open below can take it.
    remove(path, [this, path, data, size, callback](bool removed) {
        auto write = [this, path, data, size, callback] {
            runOrPost([this, path, data, size, callback] {
                writeWhole(
                    [this, &path, size](FileCallback opened) {
                        openFile(path, kWriteAccess | kTruncateFlag, size, std::move(opened));
                    },
                    data, size, callback);
            });
        };
        if (removed) {
            write();
            return;
        }
        // Only a missing file lets the write go on: a file that could not be removed is not
        // overwritten in place.
        stat(path, [this, path, callback, write](int32_t, int64_t, uint64_t, bool exists) {
            if (exists) {
                spdlog::debug("[fs] Error writing file: {} could not be removed", path);
                notifyResult(callback, false);
                return;
            }
            write();
        });
    });
}

// The hashes run every step on the file-system loop, calling the back end directly: a small
// file's stat, open, read and close are one pass there, and only the result crosses to the
// result task manager. The debug lines are those of the public operations they stand for.

void FilesystemModule::statHere(const std::string& path, StatStep step) {
    spdlog::debug("[fs] Starting stat");
    statFile(path, FileLoopStep<int32_t, int64_t, uint64_t, bool>(getTaskManager(), std::move(step)));
}

void FilesystemModule::openHere(const std::string& path, FileStep step) {
    spdlog::debug("[fs] Starting open");
    openFile(path, kReadAccess, FileLoopStep<std::unique_ptr<File>>(getTaskManager(), std::move(step)));
}

void FilesystemModule::getFileHash(std::string path, HashCallback callback) {
    // One stat decides the kind of hash and gives its size and time: the hash step does not
    // stat again.
    runOrPost([this, path = std::move(path), callback = std::move(callback)] {
        statHere(path, [this, path, callback](int32_t, int64_t mtime, uint64_t size, bool ok) {
            TaskManager* to = resultTaskManager_;
            if (!ok) {
                deliverHash(to, callback, {}, {}, 0, 0, false);
            } else if (size == 0) {
                deliverHash(to, callback, {}, {}, 0, mtime, true);
            } else if (size <= kFullHashLimit) {
                hashWholeFile(path, size, mtime, callback);
            } else {
                hashSampledBlocks(path, size, mtime,
                                  [callback](std::vector<uint8_t> sparse, uint64_t sparseSize,
                                             int64_t sparseMtime, bool sparseOk) {
                                      if (callback) {
                                          callback({}, std::move(sparse), sparseSize,
                                                   sparseMtime, sparseOk);
                                      }
                                  });
            }
        });
    });
}

void FilesystemModule::getFullHash(std::string path, HashCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)] {
        statHere(path, [this, path, callback](int32_t, int64_t mtime, uint64_t size, bool ok) {
            if (!ok) {
                deliverHash(resultTaskManager_, callback, {}, {}, 0, 0, false);
                return;
            }
            if (size == 0) {
                deliverHash(resultTaskManager_, callback, {}, {}, 0, mtime, true);
                return;
            }
            hashWholeFile(path, size, mtime, callback);
        });
    });
}

void FilesystemModule::hashWholeFile(const std::string& path, uint64_t size, int64_t mtime,
                                     HashCallback callback) {
    openHere(path, [to = resultTaskManager_, callback, size, mtime](std::unique_ptr<File> file) {
        if (!file) {
            deliverHash(to, callback, {}, {}, 0, 0, false);
            return;
        }
        std::shared_ptr<File> closing(std::move(file));
        File* reading = closing.get();
        hashEveryBlock(reading, std::move(closing), size,
                       [to, callback, size, mtime](bool ok, std::vector<uint8_t> full,
                                                   std::vector<uint8_t> sparse) {
                           if (!ok) {
                               deliverHash(to, callback, {}, {}, 0, 0, false);
                               return;
                           }
                           deliverHash(to, callback, std::move(full), std::move(sparse), size,
                                       mtime, true);
                       });
    });
}

void FilesystemModule::getSparseHash(std::string path, SparseHashCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)] {
        statHere(path, [this, path, callback](int32_t, int64_t mtime, uint64_t size, bool ok) {
            if (!ok) {
                deliverSparseHash(resultTaskManager_, callback, {}, 0, 0, false);
                return;
            }
            if (size <= kFullHashLimit) {
                deliverSparseHash(resultTaskManager_, callback, {}, size, mtime, true);
                return;
            }
            hashSampledBlocks(path, size, mtime, callback);
        });
    });
}

void FilesystemModule::hashSampledBlocks(const std::string& path, uint64_t size, int64_t mtime,
                                         SparseHashCallback callback) {
    openHere(path, [to = resultTaskManager_, callback, size, mtime](std::unique_ptr<File> file) {
        if (!file) {
            deliverSparseHash(to, callback, {}, 0, 0, false);
            return;
        }
        std::shared_ptr<File> closing(std::move(file));
        File* reading = closing.get();
        hashSampledBlocksOf(reading, std::move(closing), size,
                            [to, callback, size, mtime](bool ok, std::vector<uint8_t>,
                                                        std::vector<uint8_t> sparse) {
                                if (!ok) {
                                    deliverSparseHash(to, callback, {}, 0, 0, false);
                                    return;
                                }
                                deliverSparseHash(to, callback, std::move(sparse), size, mtime,
                                                  true);
                            });
    });
}

void FilesystemModule::openReadAccessAndHash(std::string path, OpenedHashCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)] {
        openHere(path, [this, path, callback](std::unique_ptr<File> opened) {
            auto held = std::make_shared<std::unique_ptr<File>>(std::move(opened));
            auto deliver = [to = resultTaskManager_, callback, held](
                               std::vector<uint8_t> full, std::vector<uint8_t> sparse,
                               uint64_t size, int64_t mtime, bool ok) {
                deliverOpenedHash(to, callback, std::move(*held), std::move(full),
                                  std::move(sparse), size, mtime, ok);
            };
            if (!*held) {
                deliver({}, {}, 0, 0, false);
                return;
            }
            statHere(path, [held, deliver](int32_t, int64_t mtime, uint64_t size, bool ok) {
                if (!ok) {
                    deliver({}, {}, 0, 0, false);
                    return;
                }
                if (size == 0) {
                    deliver({}, {}, 0, mtime, true);
                    return;
                }
                auto hashed = [deliver, size, mtime](bool hashOk, std::vector<uint8_t> full,
                                                     std::vector<uint8_t> sparse) {
                    if (!hashOk) {
                        deliver({}, {}, 0, 0, false);
                        return;
                    }
                    deliver(std::move(full), std::move(sparse), size, mtime, true);
                };
                if (size <= kFullHashLimit) {
                    hashEveryBlock(held->get(), nullptr, size, hashed);
                } else {
                    hashSampledBlocksOf(held->get(), nullptr, size, hashed);
                }
            });
        });
    });
}

}  // namespace velmora
