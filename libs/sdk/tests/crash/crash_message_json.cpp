/*
 * Decodes a size-prefixed crash message into JSON with the flatc tool and the CrashReportMessage
 * schema, then removes whitespace outside strings, so that jsonHas can find a field by a plain
 * substring such as "crashPointer":16.
 */
#include "crash_message_json.h"

#include <fstream>
#include <iterator>

#include "support/command_output.h"
#include "support/temp_folder.h"

namespace velmora::test {

std::string crashMessageJson(std::string_view message) {
    TempFolder folder;
    const std::string binary = folder.file("crash.bin");
    {
        std::ofstream out(binary, std::ios::binary);
        out.write(message.data(), static_cast<std::streamsize>(message.size()));
    }
    const std::string schema =
        std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/schemas/CrashReportMessage.fbs";
    // Errors are folded into the discarded output; if flatc fails, crash.json is missing and the
    // result is empty, which callers assert against.
    commandOutput("flatc --json --strict-json --size-prefixed -o '" + folder.path().string() +
                  "' '" + schema + "' -- '" + binary + "' 2>&1");
    std::ifstream in(folder.file("crash.json"));
    return compactJson(std::string(std::istreambuf_iterator<char>(in), {}));
}

std::string compactJson(const std::string& json) {
    std::string compact;
    bool inString = false;
    for (char c : json) {
        if (c == '"') {
            inString = !inString;
        }
        if (inString || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) {
            compact += c;
        }
    }
    return compact;
}

bool jsonHas(const std::string& json, const std::string& field, const std::string& value) {
    return json.find("\"" + field + "\":" + value) != std::string::npos;
}

}  // namespace velmora::test
