#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "transfer_action_fixture.h"

namespace velmora::test {

// The transfer action fixture with share links: folders shared as CREATE_LINK shares them and
// the links its request builds, on the web address "https://web.velmora.test".
class LinkFixture : public TransferActionFixture {
protected:
    static constexpr const char* kWebUrl = "https://web.velmora.test";

    void SetUp() override;

    // What CREATE_LINK sends for a folder: a copy of its tree under the shared-folders root,
    // its root a link root (type 45) and its folders under fresh keys; the copy's id, 0 when
    // that failed.
    std::uint64_t shareFolder(std::uint64_t id);
    // CREATE_LINK's request for `id` as `a` knows it: text 3 the handle, text 7 the link.
    std::shared_ptr<MutableActionData> createLink(std::uint64_t id);
    // The id of the account's root of `type`, 0 when none.
    std::uint64_t rootOfType(std::int8_t type);
    // The link of a share-link copy of `folder`.
    std::string linkTo(std::uint64_t folder);
    // A DOWNLOAD of the folder link `link` into `path`.
    static std::shared_ptr<MutableActionData> linkDownload(const std::string& link, const std::string& path);
};

}  // namespace velmora::test
