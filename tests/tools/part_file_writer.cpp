// Starts writing a file the way a download does, under its temporary name beside `target`,
// then waits to be killed. Prints the temporary file's path once `bytes` bytes are in it.
// Usage: part_file_writer <target> <bytes>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "filesystem/part_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: part_file_writer <target> <bytes>\n");
        return 2;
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
