/*
 * Implements the link tests' fixture. SetUp makes the owner's RSA key pair with the openssl
 * command line, gives the public half to the loopback link service, and creates the stranger
 * client. act is the path most helpers take: it runs one action to its end and checks its
 * notifications. linkNode and unwrapForOwner do their work on a client's SDK loop and wait for the
 * result.
 */
#include "link_fixture.h"

#include "crypto/crypto_manager.h"
#include "database/mutable_node_data.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/test_signal.h"
#include "transfer_client.h"

namespace velmora::test {

void LinkFixture::SetUp() {
    // The base SetUp runs first, before any of its members are used here.
    TransferActionFixture::SetUp();
    // The owner's RSA key pair, made by openssl.
    const std::string key = files.file("owner.pem");
    // One shell line makes a 3072-bit PEM key, writes its public half as DER and its private half
    // as unencrypted PKCS#8 DER. The && chain skips later steps if one fails, and the checks below
    // then catch the empty files.
    commandOutput("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out " + key +
                  " 2>/dev/null && openssl pkey -in " + key + " -pubout -outform DER -out " +
                  files.file("owner.pub") + " && openssl pkcs8 -topk8 -nocrypt -in " + key +
                  " -outform DER -out " + files.file("owner.key"));
    ownerPublicKey = readBytes(files.file("owner.pub"));
    ownerPrivateKey = readBytes(files.file("owner.key"));
    ASSERT_FALSE(ownerPublicKey.empty());
    ASSERT_FALSE(ownerPrivateKey.empty());
    links.setPublicKey(ownerPublicKey);
    // Empty account name and keys, so this client never logs into an account.
    stranger = std::make_unique<CloudClient>("", Bytes(), Bytes());
    keys.watch("master key", master);
    keys.watch("fingerprint key", fingerprintKey);
}

void LinkFixture::TearDown() {
    // The stranger is destroyed before the base TearDown, while the cloud it talks to still
    // exists.
    stranger.reset();
    TransferActionFixture::TearDown();
}

std::shared_ptr<MutableActionData> LinkFixture::act(CloudClient& client, ActionType type,
                                                    const Fill& fill) {
    auto action = std::make_shared<MutableActionData>(type);
    fill(*action);
    const auto heard = client.execute(action);
    // Transfers report progress between processed and finish; nothing else is heard.
    std::vector<std::string> steps;
    for (const auto& note : heard) {
        if (note == "progress") {
            // A progress note may only come after start and processed, and before finish.
            EXPECT_EQ(steps, (std::vector<std::string>{"start", "processed"})) << action->getTypeName();
            continue;
        }
        steps.push_back(note);
    }
    // With progress notes skipped, every action, failed ones included, must report exactly start,
    // processed and finish, in that order.
    EXPECT_EQ(steps, (std::vector<std::string>{"start", "processed", "finish"})) << action->getTypeName();
    return action;
}

void LinkFixture::loadTree(CloudClient& client) {
    auto action = act(client, ActionType::GET_NODES, [](MutableActionData&) {});
    ASSERT_TRUE(action->getError().isSuccess()) << action->getErrorName();
}

std::shared_ptr<MutableNodeData> LinkFixture::linkNode(CloudClient& client) {
    std::shared_ptr<MutableNodeData> node;
    // The cache is read on the SDK loop. If onLoop gives up, node stays null.
    client.onLoop([&] { node = client.cloud().getLinkNode(); });
    return node;
}

std::optional<LoopbackCloudService::Node> LinkFixture::serviceCopy(std::uint64_t id) const {
    for (const auto& node : cloud.nodes()) {
        // Returns a copy of the first service node whose handle matches.
        if (node.handle == id) return node;
    }
    return std::nullopt;
}

std::string LinkFixture::localFile(const std::string& name, std::size_t size, int seed) {
    const std::string path = files.file(name);
    writeBytes(path, patternedBytes(size, seed));
    return path;
}

Error LinkFixture::download(CloudClient& client, const std::shared_ptr<NodeData>& node,
                            const std::string& path) {
    auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
    action->setNode(node);
    // The node's id, type, size, scheme and key are copied into the action, so the download works
    // from what the caller passes.
    action->setNodeId2(node->getId());
    action->setNumber1(node->getType());
    action->setText5(path);
    action->setFileSize(node->getSize());
    action->setCryptoScheme(node->getScheme());
    if (node->getKey()) action->setKeyMaterial(key_slot::kKey, *node->getKey());
    EXPECT_TRUE(runTransfer(client, action));
    return action->getError();
}

LinkFixture::Bytes LinkFixture::unwrapForOwner(const Bytes& wrapped) {
    Bytes key;
    TestSignal done;
    // decryptNodeKey runs on the owner's loop with scheme 1. A null result leaves key empty, so
    // callers' equality checks fail.
    a->onLoop([&] {
        a->manager().getCryptoManager()->decryptNodeKey(
            1, &wrapped, &ownerPrivateKey, [&](std::unique_ptr<Bytes> clear) {
                if (clear) key = *clear;
                done.set();
            });
    });
    EXPECT_TRUE(done.wait(std::chrono::seconds(30)));
    return key;
}

}  // namespace velmora::test
