// Changes that name a node or a parent the cache does not hold: passed over when this device
// removed what they name, remembered as a missed change when it never held it.
#include "cloud/cloud.h"
#include "database/filesystem_data.h"
#include "velmora/log_site.h"

namespace velmora {

bool Cloud::passOverUnplaced(std::uint64_t id, std::uint64_t parentId,
                             std::uint64_t filesystemId) {
    assertOnLoop();
    if (auto removed = removedHere_.find(id); removed != removedHere_.end() && removed->second) {
        return true;
    }
    // Whatever lay in a folder removed here went with it at the service too, unless a change
    // moved it out first: that change names the node under a parent that is still here.
    if (removedHere_.count(parentId) != 0) {
        removedHere_.emplace(id, false);
        return true;
    }
    // A closed secret folder's nodes are not held, and changes inside it are none of this
    // cache's business.
    const auto filesystem = filesystems_.find(filesystemId);
    if (filesystem == filesystems_.end() || filesystem->second->getType() == kSecretFilesystemType) {
        return true;
    }
    logAt("velmora::Cloud::passOverUnplaced", spdlog::level::warn,
          "[cloud] Node {} under {} cannot be placed: the cache lacks what the change names "
          "and did not see it go; the account needs a complete copy",
          id, parentId);
    missedChange_ = true;
    return false;
}

bool Cloud::takeMissedChange() {
    assertOnLoop();
    const bool missed = missedChange_;
    missedChange_ = false;
    return missed;
}

void Cloud::forgetRemovals() {
    assertOnLoop();
    removedHere_.clear();
}

}  // namespace velmora
