#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/part_file.h"

namespace velmora::test {

// The temporary files of downloads and archives (PartFile's names) in `folder`, sorted; empty
// when the folder is missing.
inline std::vector<std::string> partFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (PartFile::makerOf(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace velmora::test
