#pragma once
#include <cstdint>
#include <string_view>

#include "database/schema_record.h"
#include "velmora/invoice_info_data.h"

namespace velmora {

// One writable invoice. Filled through one
// setter per column; the system never creates its table "invoice".
class MutableInvoiceInfoData : public InvoiceInfoData, public SchemaRecord<MutableInvoiceInfoData> {
public:
    static const RecordSchema<MutableInvoiceInfoData>& schema();

    void setId(std::int32_t value) { id_ = value; }
    void setCtime(std::int64_t value) { ctime_ = value; }
    void setSubject(std::string_view value) { subject_ = std::string(value); }
    void setTotal(std::int32_t value) { total_ = value; }
    // A flag kept in a 32-bit column.
    void setPaid(bool value) { paid_ = value ? 1 : 0; }
};

}  // namespace velmora
