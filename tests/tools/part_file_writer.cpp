// Writes a file the way a download does, under its temporary name beside `target`.
// Usage: part_file_writer <target> <bytes> [move]
// Without "move": writes the bytes straight into the temporary file, prints its path and waits
// to be killed, leaving what a killed download leaves (nothing of it swept, nothing locked).
// With "move": runs a whole transfer's file steps through the file layer (the first transfer
// into the folder sweeps it, the temporary file is made and locked, written, then moved onto
// the target), prints the target and exits 0, or 1 when a step failed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

#include "filesystem/filesystem_module.h"
#include "filesystem/libuv_filesystem.h"
#include "filesystem/part_file.h"
#include "loop/libuv_loop.h"

namespace {

// The file steps of one transfer of `bytes` bytes to `target`; true when the file is in place.
bool moveIntoPlace(const std::string& target, std::size_t bytes) {
    velmora::LibuvLoop fsLoop;
    velmora::LibuvLoop resultLoop;
    fsLoop.start();
    resultLoop.start();
    bool moved = false;
    {
        velmora::LibuvFilesystem files(&fsLoop, &resultLoop);
        const std::string content(bytes, 'm');
        auto part = velmora::PartFile::beside(target);
        std::promise<bool> done;
        part->prepare(files, [&](bool made) {
            if (!made) {
                done.set_value(false);
                return;
            }
            part->write(
                files, reinterpret_cast<const std::uint8_t*>(content.data()),
                static_cast<std::uint32_t>(content.size()), [&](bool written) {
                    if (!written) {
                        part->discard(files, [&](bool) { done.set_value(false); });
                        return;
                    }
                    part->commit(files, [&](bool ok) { done.set_value(ok); });
                });
        });
        moved = done.get_future().get();
        fsLoop.stop();
        fsLoop.join();
        resultLoop.stop();
        resultLoop.join();
    }
    return moved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "move") == 0)) {
        std::fprintf(stderr, "usage: part_file_writer <target> <bytes> [move]\n");
        return 2;
    }
    if (argc == 4) {
        if (!moveIntoPlace(argv[1], std::stoul(argv[2])))
            return 1;
        std::printf("%s\n", argv[1]);
        return 0;
    }
    auto part = velmora::PartFile::beside(argv[1]);
    {
        std::ofstream out(part->path(), std::ios::binary);
        out << std::string(std::stoul(argv[2]), 'p');
        if (!out.flush())
            return 1;
    }
    std::printf("%s\n", part->path().c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
