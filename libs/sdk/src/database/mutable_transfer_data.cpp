/*
 * Copies an upload token into a transfer record and gives the record its table "transfer"; only
 * the columns listed there are stored, while the token, link, offsets and chunks stay in memory.
 */
#include "database/mutable_transfer_data.h"

#include "velmora/action_data.h"

namespace velmora {

void MutableTransferData::setToken(const std::uint8_t* data, std::size_t size) {
    // A null source leaves no token; a non-null one of size 0 gives an empty token.
    token_ = record_field::bytes(data, size);
}

const RecordSchema<MutableTransferData>& MutableTransferData::schema() {
    using R = MutableTransferData;
    using C = RecordColumn<R>;
    // Column 0, the tag, is the key.
    static const RecordSchema<R> kSchema(
        "transfer",
        {
            // The tag is a 32-bit column although the field is wider.
            C::integer(
                "tag", [](const R& r) { return std::int64_t(static_cast<std::int32_t>(r.tag_)); },
                [](R& r, std::int64_t value) { r.tag_ = static_cast<std::int32_t>(value); }),
            C::number<&R::type_>("type"),
            C::number<&R::status_>("status"),
            C::number<&R::nodeType_>("nodeType"),
            C::number<&R::priority_>("priority"),
            C::plainText<&R::file_>("file"),
            C::number<&R::nodeId_>("nodeId"),
            C::number<&R::size_>("size"),
            C::plainText<&R::session_>("session"),
        });
    return kSchema;
}

}  // namespace velmora
