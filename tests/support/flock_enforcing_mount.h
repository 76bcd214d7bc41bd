#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace velmora::test {

// A folder whose file system enforces flock locks as an SMB share does (tests/tools/
// flock_enforcing_fs: I/O on a locked file from another open file fails with EACCES), served
// by a FUSE process of its own over a backing folder, for as long as the object lives.
//
// Threads: made and destroyed on one thread, the thread that lives longest in the test (the
// server ends when that thread does, so a test that dies leaves no mount behind).
class FlockEnforcingMount {
public:
    enum class LockScope {
        kOpenFile,  // as SMB: locks between open files, enforced on I/O
        kProcess,   // as NFS: locks between processes only (open files of one process never
                    // conflict), no I/O refused
    };
    // Mounts a new one, waiting for the kernel to hand the mount over (60 s at most). Null when
    // this machine cannot mount one, with the reason in `whyNot`: no FUSE server was built, no
    // usable /dev/fuse, no fusermount3, or the mount was refused. A server that neither mounts
    // nor fails within the ceiling is a test failure (and null).
    static std::unique_ptr<FlockEnforcingMount> start(std::string& whyNot,
                                                      LockScope scope = LockScope::kOpenFile);
    // Unmounts (fusermount3 -u; lazily when still busy) and waits for the server to end.
    ~FlockEnforcingMount();
    FlockEnforcingMount(const FlockEnforcingMount&) = delete;
    FlockEnforcingMount& operator=(const FlockEnforcingMount&) = delete;

    // The mounted folder, and the folder it shows.
    const std::filesystem::path& path() const { return mount_; }
    const std::filesystem::path& backing() const { return backing_; }

private:
    FlockEnforcingMount() = default;
    // Waits (60 s at most) for the server to end; true when it did.
    bool awaitServerEnd();

    TempFolder root_;
    std::filesystem::path mount_;
    std::filesystem::path backing_;
    pid_t server_ = -1;
    int serverEnd_ = -1;  // a pidfd of the server, readable once it has ended
    bool mounted_ = false;
};

}  // namespace velmora::test
