// What the download, upload and metadata link requests send, and what they read back.
#include <gtest/gtest.h>

#include "AddMetadataMessage_generated.h"
#include "DownloadMessage_generated.h"
#include "DownloadResponse_generated.h"
#include "TransferMetadataMessage_generated.h"
#include "TransferMetadataResponse_generated.h"
#include "UploadMessage_generated.h"
#include "request/add_metadata_request.h"
#include "request/download_request.h"
#include "request/transfer_metadata_request.h"
#include "request/upload_request.h"
#include "request/wire_schema.h"
#include "support/take_message.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reports whether a field was actually written into the table, not just what its getter returns. A
// scalar left out of the buffer reads back as its default, so only this check can tell "not sent"
// from "sent as the default". The generated tables hide their Table base, which is why the pointer
// is cast.
template <class Message>
bool present(const Message* message, flatbuffers::voffset_t field) {
    return reinterpret_cast<const flatbuffers::Table*>(message)->GetOptionalFieldOffset(field) != 0;
}

// A finished response buffer as the request reads it before any batch framing is known.
template <class Build>
Bytes response(const char* identifier, Build build) {
    flatbuffers::FlatBufferBuilder fbb;
    // The identifier is passed in because each answer type has its own: "DOWR" for download
    // answers and "TRMR" for metadata answers in the tests below.
    finishWire(fbb, build(fbb), identifier);
    // The bytes are copied out because the builder owns its buffer and is destroyed when this
    // function returns.
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// Whether the node is private or reached by link is decided by number1 (0 means private), not by
// which ids happen to be set. Every case sets both a node id and a public handle.
TEST(TransferRequestMessages, DownloadNamesThePrivateNodeOrThePublicHandle) {
    const struct {
        const char* name;
        std::int32_t number1;
        std::uint64_t node;
        bool sendsPrivate, sendsPublic;
    } cases[] = {
        {"private node", 0, 77, true, false},
        {"private node 0 sends neither", 0, 0, false, false},
        {"link: public handle even with a node id", 20, 77, false, true},
    };
    for (const auto& c : cases) {
        auto action = std::make_shared<MutableActionData>(27);
        action->setNumber1(c.number1);
        action->setNodeId2(c.node);
        // The handle is set in every case, so the link case shows the handle is sent because
        // number1 is nonzero, not merely because a handle exists.
        action->setKeyMaterial(key_slot::kPublicHandle, Bytes{9, 8, 7});
        action->setText4("shared-session");
        DownloadRequest request(action);
        // The taken message is size-prefixed, so it is read with GetSizePrefixedRoot rather than
        // GetRoot.
        const auto bytes = test::takeMessage(request);
        const auto* message = flatbuffers::GetSizePrefixedRoot<DownloadMessage>(bytes.data());
        EXPECT_EQ(present(message, DownloadMessage::VT_PRIVATENODE), c.sendsPrivate) << c.name;
        EXPECT_EQ(present(message, DownloadMessage::VT_PUBLICNODE), c.sendsPublic) << c.name;
        if (c.sendsPrivate) {
            EXPECT_EQ(message->privateNode(), c.node) << c.name;
        }
        if (c.sendsPublic) {
            // 3 is the length of the handle {9, 8, 7} set above.
            EXPECT_EQ(message->publicNode()->size(), 3u) << c.name;
        }
        // The session is sent in all three cases, including the one that sends no node at all.
        EXPECT_EQ(message->session()->str(), "shared-session") << c.name;
    }
}

TEST(TransferRequestMessages, DownloadAnswerFillsTheActionButNeverTheLocalPath) {
    auto action = std::make_shared<MutableActionData>(27);
    action->setText5("/home/user/wanted.txt");
    DownloadRequest request(action);
    const auto answer = response("DOWR", [](flatbuffers::FlatBufferBuilder& fbb) {
        const auto link = fbb.CreateString("https://storage/dl/1");
        // The answer names a target path of its own. It must end up only in the request's target
        // and must never overwrite the local path held in Text5.
        const auto target = fbb.CreateString("/etc/passwd");
        const auto attributes = fbb.CreateVector(Bytes{1, 2, 3});
        DownloadResponseBuilder builder(fbb);
        builder.add_link(link);
        builder.add_target(target);
        builder.add_attributes(attributes);
        builder.add_crypto(1);
        builder.add_account(55);
        return builder.Finish().Union();
    });
    ASSERT_TRUE(request.verifyFlatbuffer(answer.data(), answer.size()));
    ASSERT_TRUE(request.processFlatbuffer(answer.data(), answer.size()));
    EXPECT_EQ(action->getText3String(), "https://storage/dl/1");
    EXPECT_EQ(action->getText5String(), "/home/user/wanted.txt");
    EXPECT_EQ(request.getTarget(), "/etc/passwd");
    EXPECT_EQ(action->getNumber1(), -1);  // no type in the answer
    EXPECT_EQ(action->getFileSize(), 0);  // no size in the answer
    // The answer's crypto, attributes and account are copied into the action's crypto scheme,
    // kAttributes key slot and NodeId1.
    EXPECT_EQ(action->getCryptoScheme(), 1);
    EXPECT_EQ(*action->getKeyMaterial(key_slot::kAttributes), (Bytes{1, 2, 3}));
    EXPECT_EQ(action->getNodeId1(), 55u);
}

// The type of a node reached by link is the one the link names; only a private node's type
// comes from the answer.
TEST(TransferRequestMessages, ALinkKeepsItsOwnTypeWhateverTheAnswerSays) {
    const struct {
        const char* name;
        std::int32_t number1;  // before the request: 0 private, else the link's type
        std::int32_t after;
    } cases[] = {
        {"private node", 0, 21},
        {"file link", 20, 20},
        {"folder link", 21, 21},
        {"folder link answered as a share-link root", 21, 45},
    };
    for (const auto& c : cases) {
        auto action = std::make_shared<MutableActionData>(27);
        action->setNumber1(c.number1);
        action->setNodeId2(77);
        action->setKeyMaterial(key_slot::kPublicHandle, Bytes{9, 8, 7});
        DownloadRequest request(action);
        const auto answer = response("DOWR", [&c](flatbuffers::FlatBufferBuilder& fbb) {
            DownloadResponseBuilder builder(fbb);
            // The answered type is chosen so that it always disagrees with a link's own type.
            // Tracing the cases: private 0 is answered 21 and becomes 21; file link 20 is answered
            // 21 and stays 20; folder link 21 is answered 0 and stays 21. The one exception is an
            // answer of 45, which replaces a folder link's 21.
            builder.add_type(c.after == 45 ? 45 : c.number1 == 21 ? 0 : 21);
            return builder.Finish().Union();
        });
        ASSERT_TRUE(request.processFlatbuffer(answer.data(), answer.size())) << c.name;
        EXPECT_EQ(action->getNumber1(), c.after) << c.name;
    }
}

TEST(TransferRequestMessages, AnErrorAnswerLeavesTheResultsAlone) {
    auto action = std::make_shared<MutableActionData>(27);
    action->setText3("before");
    DownloadRequest request(action);
    const auto answer = response("DOWR", [](flatbuffers::FlatBufferBuilder& fbb) {
        const auto link = fbb.CreateString("after");
        DownloadResponseBuilder builder(fbb);
        builder.add_error(2);
        builder.add_link(link);
        return builder.Finish().Union();
    });
    // An error answer is still processed successfully. The error code is recorded, and the link
    // that came with it is ignored.
    ASSERT_TRUE(request.processFlatbuffer(answer.data(), answer.size()));
    EXPECT_EQ(action->getError().getCode(), 2);
    EXPECT_EQ(action->getText3String(), "before");
}

TEST(TransferRequestMessages, UploadOfZeroBytesCarriesOnlyTheVersion) {
    // A zero size and one nonzero size are tried. Only the nonzero one writes the size field, yet
    // both read back their own value because an absent scalar reads as 0.
    for (std::int64_t size : {0, 1048577}) {
        auto action = std::make_shared<MutableActionData>(26);
        action->setFileSize(size);
        UploadRequest request(action);
        const auto bytes = test::takeMessage(request);
        const auto* message = flatbuffers::GetSizePrefixedRoot<UploadMessage>(bytes.data());
        EXPECT_EQ(present(message, UploadMessage::VT_SIZE), size != 0);
        EXPECT_EQ(message->size(), static_cast<std::uint64_t>(size));
        EXPECT_TRUE(present(message, UploadMessage::VT_VERSION));
        EXPECT_EQ(message->version(), 1);
    }
}

// A nonzero blob id (NodeId3) means a download: the blob is sent, and the answer's 321 replaces
// the size. With no blob, a nonzero size is sent and kept at 500. With both zero, neither field is
// sent, and the size stays 0 despite the answer's 321.
TEST(TransferRequestMessages, MetadataTransferSendsTheBlobOrTheSize) {
    const struct {
        std::uint64_t blob;
        std::int64_t size;
        bool sendsBlob, sendsSize;
        std::int64_t sizeAfter;
    } cases[] = {
        {12, 500, true, false, 321},  // a download: the answer's size is taken
        {0, 500, false, true, 500},   // an upload: the answer's size is not read
        {0, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId3(c.blob);
        action->setFileSize(c.size);
        TransferMetadataRequest request(action);
        const auto bytes = test::takeMessage(request);
        const auto* message = flatbuffers::GetSizePrefixedRoot<TransferMetadataMessage>(bytes.data());
        EXPECT_EQ(present(message, TransferMetadataMessage::VT_METADATA), c.sendsBlob);
        EXPECT_EQ(present(message, TransferMetadataMessage::VT_SIZE), c.sendsSize);
        // The same answer is used in every case, so any difference in the resulting size comes
        // only from what the request sent.
        const auto answer = response("TRMR", [](flatbuffers::FlatBufferBuilder& fbb) {
            const auto link = fbb.CreateString("https://storage/meta");
            TransferMetadataResponseBuilder builder(fbb);
            builder.add_link(link);
            builder.add_size(321);
            return builder.Finish().Union();
        });
        ASSERT_TRUE(request.processFlatbuffer(answer.data(), answer.size()));
        // The link is copied in every case, whatever was sent.
        EXPECT_EQ(action->getText3String(), "https://storage/meta");
        EXPECT_EQ(action->getFileSize(), c.sizeAfter);
    }
}

TEST(TransferRequestMessages, AddMetadataSendsClientNodeTokenAndType) {
    auto action = std::make_shared<MutableActionData>(0);
    action->setNodeId2(88);
    action->setNumber1(0x1203);  // only the low 8 bits travel
    action->setKeyMaterial(key_slot::kUploadToken, Bytes{4, 5});
    // The client id comes from the constructor, not from the action.
    AddMetadataRequest request(action, 0xABC00);
    const auto bytes = test::takeMessage(request);
    const auto* message = flatbuffers::GetSizePrefixedRoot<AddMetadataMessage>(bytes.data());
    EXPECT_EQ(message->clientId(), 0xABC00u);
    EXPECT_EQ(message->node(), 88u);
    // 0x1203 keeps only its low byte, so 3 is sent.
    EXPECT_EQ(message->type(), 3);
    // Asserted first because the next line dereferences the token.
    ASSERT_TRUE(message->token());
    EXPECT_EQ(Bytes(message->token()->begin(), message->token()->end()), (Bytes{4, 5}));
}

}  // namespace
}  // namespace velmora
