#pragma once
#include <string>
#include <string_view>

namespace velmora::test {

// The JSON text that flatc makes of a size-prefixed CrashReportMessage; empty when flatc
// rejects it.
std::string crashMessageJson(std::string_view message);

// Whether the compact JSON (no spaces) holds `"field":value`.
bool jsonHas(const std::string& json, const std::string& field, const std::string& value);

// The JSON without white space, so fields compare as `"name":value`.
std::string compactJson(const std::string& json);

}  // namespace velmora::test
