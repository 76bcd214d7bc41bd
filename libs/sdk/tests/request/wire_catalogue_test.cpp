// The whole wire catalogue: every message and response builds, frames and verifies, and the
// schema files decode what the SDK builds (flatc as the outside reader).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "request/request_catalogue.h"
#include "support/temp_folder.h"
#include "wire_filler.h"

namespace velmora {
namespace {

// Copies the schema's identifier into an owned string, so it can be stored in a set, joined into
// text and passed on as a C string.
std::string id(const WireSchema& schema) { return std::string(schema.identifier); }

// Reads the four-byte little-endian size prefix at the front of a framed buffer; for example,
// bytes 0x18,0,0,0 give 24. The top byte is widened first so that shifting a value of 0x80 or more
// by 24 stays unsigned. The buffer needs at least four bytes.
uint32_t prefixOf(const std::vector<uint8_t>& bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

TEST(WireCatalogue, RowsFollowTheirKindsAndNamingRules) {
    const auto rows = requestCatalogue();
    // Each row sits at the index of its own kind, so requestWire(kind) hands back that very row,
    // as the checks below require.
    ASSERT_EQ(rows.size(), 56u);
    std::set<std::string> messageIds, responseIds;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(row.className));
        EXPECT_EQ(static_cast<size_t>(row.kind), i);
        EXPECT_EQ(&requestWire(row.kind), &row);
        EXPECT_TRUE(row.className.ends_with("Request"));
        // These two kinds send nothing over the wire, so they have neither a message table nor a
        // response table.
        if (row.kind == RequestKind::Destroy || row.kind == RequestKind::OfflineLogout) {
            EXPECT_EQ(row.message, nullptr);
            EXPECT_EQ(row.response, nullptr);
            continue;
        }
        ASSERT_NE(row.message, nullptr);
        ASSERT_NE(row.response, nullptr);
        EXPECT_TRUE(row.message->table.ends_with("Message"));
        EXPECT_TRUE(row.response->table.ends_with("Response"));
        // A message and its response share the first three identifier characters, and the fourth
        // tells them apart.
        EXPECT_EQ(row.message->identifier.substr(0, 3), row.response->identifier.substr(0, 3));
        EXPECT_EQ(row.message->identifier[3], 'M');
        // The coupon list is the protocol's one response whose identifier ends in "M".
        EXPECT_EQ(row.response->identifier[3], row.kind == RequestKind::GetCoupons ? 'M' : 'R');
        // insert reports false on a repeat, so no two tables anywhere in the catalogue may share
        // an identifier.
        EXPECT_TRUE(messageIds.insert(id(*row.message)).second);
        EXPECT_TRUE(responseIds.insert(id(*row.response)).second);
    }
    EXPECT_EQ(requestWire(RequestKind::BalancesInfo).typeName, "BalanceInfo");
    EXPECT_EQ(requestWire(RequestKind::CreateCoupon).typeName, "GenerateCoupon");
    EXPECT_EQ(wireSchemas().size(), 112u);
}

TEST(WireCatalogue, EverySchemaTextDeclaresItsRootAndIdentifier) {
    for (const auto& schema : wireSchemas()) {
        SCOPED_TRACE(std::string(schema.table));
        const auto text = schema.schemaText();
        EXPECT_NE(text.find("namespace velmora;"), std::string_view::npos);
        EXPECT_NE(text.find("root_type " + std::string(schema.table) + ";"), std::string_view::npos);
        EXPECT_NE(text.find("file_identifier \"" + id(schema) + "\";"), std::string_view::npos);
    }
}

TEST(WireCatalogue, EveryTableFramesToMultiplesOfEightAndVerifies) {
    for (const auto& schema : wireSchemas()) {
        SCOPED_TRACE(std::string(schema.table));
        // Each schema is framed twice: once as a table with no fields and once fully filled. Both
        // must pass the same checks.
        for (const auto& bytes : {test::emptyMessage(id(schema).c_str()),
                                  test::fillMessage(schema.typeTable(), id(schema).c_str()).bytes}) {
            // The layout is a 4-byte size prefix, a 4-byte root offset, then the 4-byte identifier
            // at bytes 8 to 11. This makes 12 bytes the least a buffer can have.
            ASSERT_GE(bytes.size(), 12u);
            EXPECT_EQ(bytes.size() % 8, 0u);
            // The prefix counts everything after itself, so a 32-byte buffer must carry 28.
            EXPECT_EQ(prefixOf(bytes), bytes.size() - 4);
            EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), id(schema));
            EXPECT_TRUE(schema.verify(bytes.data(), bytes.size()));
        }
    }
}

TEST(WireCatalogue, VerificationRejectsForeignAndBrokenBuffers) {
    for (const auto& schema : wireSchemas()) {
        SCOPED_TRACE(std::string(schema.table));
        const auto good = test::fillMessage(schema.typeTable(), id(schema).c_str()).bytes;
        auto foreign = good;
        foreign[11] ^= 0x20;  // "TESR" becomes "TESr"
        EXPECT_FALSE(schema.verify(foreign.data(), foreign.size()));
        // Seven bytes cannot even hold the prefix and the root offset.
        EXPECT_FALSE(schema.verify(good.data(), 7));
        EXPECT_FALSE(schema.verify(good.data(), good.size() - 8));  // prefix no longer matches
        auto wrongPrefix = good;
        // Flipping bit 3 moves the prefix by 8 either way, so it no longer matches the length.
        wrongPrefix[0] ^= 8;
        EXPECT_FALSE(schema.verify(wrongPrefix.data(), wrongPrefix.size()));
        auto zeroRoot = good;
        // A zeroed root offset points the root at the buffer's own start.
        std::fill(zeroRoot.begin() + 4, zeroRoot.begin() + 8, 0);
        EXPECT_FALSE(schema.verify(zeroRoot.data(), zeroRoot.size()));
        EXPECT_FALSE(schema.verify(nullptr, 0));
    }
}

TEST(WireCatalogue, AResponseOfAnotherRequestFailsVerification) {
    const auto& addNodes = *requestWire(RequestKind::AddNodes).response;
    const auto& deleteNode = *requestWire(RequestKind::DeleteNode).response;
    // The buffer is built from the AddNodes response's own type table and identifier. The
    // DeleteNode response must reject it, since identifiers are unique across the catalogue.
    const auto bytes = test::fillMessage(addNodes.typeTable(), id(addNodes).c_str()).bytes;
    EXPECT_TRUE(addNodes.verify(bytes.data(), bytes.size()));
    EXPECT_FALSE(deleteNode.verify(bytes.data(), bytes.size()));
}

// Needs flatc and python3 on the PATH. Each table's filled buffer and its expected JSON go into
// one temporary folder, and flatc writes its decoding beside them as <table>.json.
TEST(WireCatalogue, FlatcDecodesEveryTableWithOurSchemas) {
    namespace fs = std::filesystem;
    test::TempFolder folder;
    const fs::path& dir = folder.path();
    const fs::path schemas = fs::path(VELMORA_TEST_SOURCE_DIR) / "libs/sdk/schemas";
    for (const auto& schema : wireSchemas()) {
        const auto filled = test::fillMessage(schema.typeTable(), id(schema).c_str());
        const std::string table(schema.table);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // flatc reads it.
        std::ofstream(dir / (table + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(filled.bytes.data()), filled.bytes.size());
        std::ofstream(dir / (table + ".expected")) << filled.json;
        const auto command = "flatc --no-warnings --json --strict-json --size-prefixed -I " + schemas.string() + " -o " +
                             dir.string() + " " + (schemas / (table + ".fbs")).string() + " -- " +
                             (dir / (table + ".bin")).string() + " 2>&1";
        // std::system gives 0 only when flatc succeeds. The command is printed on failure, with
        // stderr already merged into stdout.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // One python run compares every decoded table with what was put in.
    const auto compare = "python3 -c \"import json,pathlib,sys\n"
                         "bad=[p.stem for p in pathlib.Path(sys.argv[1]).glob('*.expected')\n"
                         "     if json.loads(p.read_text())!=json.loads(p.with_suffix('.json').read_text())]\n"
                         "print(bad); sys.exit(1 if bad else 0)\" " +
                         dir.string();
    EXPECT_EQ(std::system(compare.c_str()), 0);
}

}  // namespace
}  // namespace velmora
