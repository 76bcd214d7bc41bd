/*
 * Adapts the writer's C-stream-shaped file functions onto TeskZip. The open hook finds the module
 * by the numeric prefix of the name and returns that module's ZipArchiveRecord, which the writer
 * then passes back as the stream. Writes and the close go to the record's module. Seek is refused,
 * and tell reports the record's write position.
 */
#include "zip/zip_file_hooks.h"

#include "zip/tesk_zip.h"
#include "zip/zip_archive_record.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <string>

namespace velmora {

void* velmora_fopen(const char* name, const char* /*mode*/) {
    const char* hash = std::strchr(name, '#');
    if (hash == nullptr) {
        return nullptr;
    }
    uint32_t moduleId = 0;
    // The decimal id is everything before "#". For example, "12#/tmp/a.zip" gives module 12 and
    // path "/tmp/a.zip". An empty prefix gives id 0, and overlong digit runs wrap modulo 2^32.
    for (const char* digit = name; digit < hash; ++digit) {
        if (*digit < '0' || *digit > '9') {
            return nullptr;
        }
        moduleId = moduleId * 10 + static_cast<uint32_t>(*digit - '0');
    }
    spdlog::debug("[zipio] FOPEN for module {}", moduleId);
    TeskZip* module = TeskZip::findModule(moduleId);
    if (module == nullptr) {
        return nullptr;
    }
    ZipArchiveRecord* record = module->openArchiveFile(std::string(hash + 1));
    spdlog::debug("[zipio] FOPEN finish");
    return record;
}

std::size_t velmora_fwrite(const void* data, std::size_t size, std::size_t count, void* stream) {
    auto* record = static_cast<ZipArchiveRecord*>(stream);
    // The byte count is size × count, and the hook returns whatever writeArchiveFile reports.
    return record->module->writeArchiveFile(*record, static_cast<const uint8_t*>(data),
                                            size * count);
}

int velmora_fclose(void* stream) {
    auto* record = static_cast<ZipArchiveRecord*>(stream);
    record->module->closeArchiveFile(*record);
    // Always returns 0. The close's real outcome goes through closeArchiveFile.
    return 0;
}

int velmora_fseeko(void* stream, int64_t /*offset*/, int /*origin*/) {
    spdlog::debug("[zipio] FSEEK. Previous error: {}",
                  static_cast<ZipArchiveRecord*>(stream)->failed);
    return -1;
}

int64_t velmora_ftello(void* stream) {
    spdlog::debug("[zipio] FTELL");
    // Counts bytes handed to the file layer, not bytes whose writes have completed.
    return static_cast<int64_t>(static_cast<ZipArchiveRecord*>(stream)->writePosition);
}

const ZipFileFunctions& zipFileHooks() {
    // A function-local static, built once on first use.
    static const ZipFileFunctions hooks{&velmora_fopen, &velmora_fwrite, &velmora_fclose,
                                        &velmora_fseeko, &velmora_ftello};
    return hooks;
}

}  // namespace velmora
