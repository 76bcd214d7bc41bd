// A FUSE file system that shows a folder as it is, but enforces flock locks as an SMB share
// does (Linux's cifs client since 5.5 turns a flock into a byte-range lock on the whole file):
// while one open file holds an exclusive lock, reads and writes through any other open file of
// that file fail with EACCES; while one holds a shared lock, writes through the others do. Open
// files that share one open file description (dup) are one lock holder, as they are to the
// kernel. Locks conflict through flock on the backing files, so a lock taken here is a lock.
//
//   flock_enforcing_fs BACKING MOUNTPOINT READY_FD PARENT_PID [per-process]
//
// With "per-process" it keeps flock locks as NFS does instead (it turns them into locks of the
// process): open files of one process never conflict with each other, only with those of other
// processes, and no I/O is refused.
//
// It stays in the foreground and serves one request at a time. Once the kernel has handed it
// the mount it writes one byte to READY_FD and closes it (a failed mount closes it unwritten,
// as the program ends). It unmounts and ends on SIGTERM, which it also gets when PARENT_PID (the
// test that started it) ends, so a test that dies leaves no mount behind.
#define FUSE_USE_VERSION 314
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string backingRoot;
int readyFd = -1;
bool locksPerProcess = false;

std::string backing(const char* path) {
    return backingRoot + path;
}

int failure() {
    return -errno;
}

ino_t inodeOf(uint64_t handle) {
    struct stat status{};
    return fstat(static_cast<int>(handle), &status) == 0 ? status.st_ino : 0;
}

// Per-process mode: the locks held, per backing file: the handle, its process and whether it is
// exclusive.
struct ProcessLock {
    pid_t process;
    bool exclusive;
};
std::map<ino_t, std::map<uint64_t, ProcessLock>> processLocks;

// The process of the thread that made the request: FUSE names the thread.
pid_t requestingProcess() {
    const pid_t thread = fuse_get_context()->pid;
    FILE* status = std::fopen(("/proc/" + std::to_string(thread) + "/status").c_str(), "r");
    if (status == nullptr)
        return thread;
    char line[256];
    pid_t process = thread;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Tgid: %d", &process) == 1)
            break;
    }
    std::fclose(status);
    return process;
}

int flockPerProcess(struct fuse_file_info* info, int operation) {
    const ino_t file = inodeOf(info->fh);
    auto& holders = processLocks[file];
    const int kind = operation & ~LOCK_NB;
    if (kind == LOCK_UN) {
        holders.erase(info->fh);
        return 0;
    }
    const pid_t process = requestingProcess();
    for (const auto& [holder, lock] : holders) {
        if (holder != info->fh && lock.process != process && (lock.exclusive || kind == LOCK_EX))
            return -EWOULDBLOCK;
    }
    holders[info->fh] = {process, kind == LOCK_EX};
    return 0;
}

// The flock locks held, per backing file: the handle (open file) and whether it is exclusive.
// One request at a time, so no mutex.
std::map<ino_t, std::map<uint64_t, bool>> heldLocks;

// True when an open file other than `handle` holds a lock that forbids this I/O.
bool lockedElsewhere(uint64_t handle, bool writing) {
    const auto file = heldLocks.find(inodeOf(handle));
    if (file == heldLocks.end())
        return false;
    for (const auto& [holder, exclusive] : file->second) {
        if (holder != handle && (exclusive || writing))
            return true;
    }
    return false;
}

void dropLock(uint64_t handle) {
    const auto file = heldLocks.find(inodeOf(handle));
    if (file == heldLocks.end())
        return;
    file->second.erase(handle);
    if (file->second.empty())
        heldLocks.erase(file);
}

void* initFs(struct fuse_conn_info* connection, struct fuse_config* config) {
    // Every flock comes here rather than being kept by the kernel.
    connection->want |= FUSE_CAP_FLOCK_LOCKS;
    // Backing inode numbers, nothing cached: a stat sees what is there, and every read and
    // write reaches the checks below.
    config->use_ino = 1;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    // A removed open file goes at once rather than under a hidden name that a listing shows;
    // its open files are served through their handles.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    if (readyFd >= 0) {
        const char ready = 1;
        (void)!::write(readyFd, &ready, 1);
        ::close(readyFd);
        readyFd = -1;
    }
    return nullptr;
}

int getattrFs(const char* path, struct stat* status, struct fuse_file_info* info) {
    const int rc = info != nullptr ? fstat(static_cast<int>(info->fh), status)
                                   : lstat(backing(path).c_str(), status);
    return rc == 0 ? 0 : failure();
}

// SQLite maps its write-ahead log's index ("-shm") into memory shared by every connection,
// which a file served without the page cache cannot be; a cifs mount maps it. Locks on it are
// SQLite's own, never flock, so nothing of the enforcement is lost.
bool isMappedIndex(const char* path) {
    const std::string name(path);
    return name.size() >= 4 && name.compare(name.size() - 4, 4, "-shm") == 0;
}

int openWith(const char* path, struct fuse_file_info* info, int flags, mode_t mode) {
    const int fd = ::open(backing(path).c_str(), flags, mode);
    if (fd < 0)
        return failure();
    info->fh = static_cast<uint64_t>(fd);
    // Every other file skips the page cache, so that every read and write reaches the checks.
    info->direct_io = isMappedIndex(path) ? 0 : 1;
    return 0;
}

int openFs(const char* path, struct fuse_file_info* info) {
    return openWith(path, info, info->flags, 0);
}

int createFs(const char* path, mode_t mode, struct fuse_file_info* info) {
    return openWith(path, info, info->flags | O_CREAT, mode);
}

int readFs(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
    if (lockedElsewhere(info->fh, false))
        return -EACCES;
    const ssize_t read = pread(static_cast<int>(info->fh), buffer, size, offset);
    return read >= 0 ? static_cast<int>(read) : failure();
}

int writeFs(const char*, const char* buffer, size_t size, off_t offset,
            struct fuse_file_info* info) {
    if (lockedElsewhere(info->fh, true))
        return -EACCES;
    const ssize_t written = pwrite(static_cast<int>(info->fh), buffer, size, offset);
    return written >= 0 ? static_cast<int>(written) : failure();
}

int flockFs(const char*, struct fuse_file_info* info, int operation) {
    if (locksPerProcess)
        return flockPerProcess(info, operation);
    // Never waits: one request at a time, a wait here would stop every other.
    if (::flock(static_cast<int>(info->fh), operation | LOCK_NB) != 0)
        return failure();
    const int kind = operation & ~LOCK_NB;
    if (kind == LOCK_UN) {
        dropLock(info->fh);
        return 0;
    }
    heldLocks[inodeOf(info->fh)][info->fh] = kind == LOCK_EX;
    return 0;
}

int releaseFs(const char*, struct fuse_file_info* info) {
    dropLock(info->fh);
    const auto held = processLocks.find(inodeOf(info->fh));
    if (held != processLocks.end())
        held->second.erase(info->fh);
    ::close(static_cast<int>(info->fh));
    return 0;
}

int fsyncFs(const char*, int dataOnly, struct fuse_file_info* info) {
    const int fd = static_cast<int>(info->fh);
    return (dataOnly != 0 ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : failure();
}

int truncateFs(const char* path, off_t size, struct fuse_file_info* info) {
    if (info != nullptr) {
        if (lockedElsewhere(info->fh, true))
            return -EACCES;
        return ftruncate(static_cast<int>(info->fh), size) == 0 ? 0 : failure();
    }
    return ::truncate(backing(path).c_str(), size) == 0 ? 0 : failure();
}

// Folders are read through the handle opendir made: with nullpath_ok, readdir gets no path.
int opendirFs(const char* path, struct fuse_file_info* info) {
    DIR* folder = opendir(backing(path).c_str());
    if (folder == nullptr)
        return failure();
    info->fh = reinterpret_cast<uint64_t>(folder);
    return 0;
}

int readdirFs(const char*, void* buffer, fuse_fill_dir_t fill, off_t,
              struct fuse_file_info* info, enum fuse_readdir_flags) {
    DIR* folder = reinterpret_cast<DIR*>(info->fh);
    rewinddir(folder);
    while (const dirent* entry = readdir(folder)) {
        struct stat status{};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    return 0;
}

int releasedirFs(const char*, struct fuse_file_info* info) {
    closedir(reinterpret_cast<DIR*>(info->fh));
    return 0;
}

int mkdirFs(const char* path, mode_t mode) {
    return ::mkdir(backing(path).c_str(), mode) == 0 ? 0 : failure();
}

int unlinkFs(const char* path) {
    return ::unlink(backing(path).c_str()) == 0 ? 0 : failure();
}

int rmdirFs(const char* path) {
    return ::rmdir(backing(path).c_str()) == 0 ? 0 : failure();
}

int renameFs(const char* from, const char* to, unsigned int flags) {
    if (flags != 0)
        return -EINVAL;
    return ::rename(backing(from).c_str(), backing(to).c_str()) == 0 ? 0 : failure();
}

int chmodFs(const char* path, mode_t mode, struct fuse_file_info* info) {
    const int rc = info != nullptr ? fchmod(static_cast<int>(info->fh), mode)
                                   : ::chmod(backing(path).c_str(), mode);
    return rc == 0 ? 0 : failure();
}

int utimensFs(const char* path, const struct timespec times[2], struct fuse_file_info* info) {
    const int rc = info != nullptr ? futimens(static_cast<int>(info->fh), times)
                                   : utimensat(AT_FDCWD, backing(path).c_str(), times,
                                               AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : failure();
}

int statfsFs(const char* path, struct statvfs* status) {
    return statvfs(backing(path).c_str(), status) == 0 ? 0 : failure();
}

int accessFs(const char* path, int mode) {
    return ::access(backing(path).c_str(), mode) == 0 ? 0 : failure();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "per-process")) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT READY_FD PARENT_PID [per-process]\n",
                     argv[0]);
        return 2;
    }
    locksPerProcess = argc == 6;
    backingRoot = argv[1];
    readyFd = std::atoi(argv[3]);
    // SIGTERM (an unmount and a clean end) when the test that started this ends; a test that
    // ended before this line is seen as a parent other than its pid.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != static_cast<pid_t>(std::atol(argv[4])))
        return 3;

    struct fuse_operations operations{};
    operations.init = initFs;
    operations.getattr = getattrFs;
    operations.open = openFs;
    operations.create = createFs;
    operations.read = readFs;
    operations.write = writeFs;
    operations.flock = flockFs;
    operations.release = releaseFs;
    operations.fsync = fsyncFs;
    operations.truncate = truncateFs;
    operations.opendir = opendirFs;
    operations.readdir = readdirFs;
    operations.releasedir = releasedirFs;
    operations.mkdir = mkdirFs;
    operations.unlink = unlinkFs;
    operations.rmdir = rmdirFs;
    operations.rename = renameFs;
    operations.chmod = chmodFs;
    operations.utimens = utimensFs;
    operations.statfs = statfsFs;
    operations.access = accessFs;

    std::vector<char*> arguments = {argv[0], argv[2], const_cast<char*>("-f"),
                                    const_cast<char*>("-s"), const_cast<char*>("-o"),
                                    const_cast<char*>("fsname=flockfs,subtype=flockfs")};
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
