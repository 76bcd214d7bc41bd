#pragma once
#include "zip/zip_file_functions.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

// The file functions of TeskZip's writers, onto the module's asynchronous file layer. They run
// on the ZIP loop and never wait: a write is copied, queued to the file layer and counted as
// done; its failure shows at the archive's close. The stream is the archive's ZipArchiveRecord.

// `name` is "<module id>#<path>": opens the archive file of the module's newest archive
// (the file is created anew) and returns its record; null when no such module exists.
void* velmora_fopen(const char* name, const char* mode);
// Queues the bytes at the write position; returns size × count (0 when the archive has no file).
std::size_t velmora_fwrite(const void* data, std::size_t size, std::size_t count, void* stream);
// Closes the file once every queued write has completed; returns 0.
int velmora_fclose(void* stream);
// Seeking is not supported: -1.
int velmora_fseeko(void* stream, int64_t offset, int origin);
// The write position.
int64_t velmora_ftello(void* stream);

// The five functions above as one table.
const ZipFileFunctions& zipFileHooks();

}  // namespace velmora
