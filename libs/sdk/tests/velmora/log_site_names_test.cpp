#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

// The definition a line of a source file belongs to: the last line before it that starts in
// column 0 with a declaration that has parentheses (the sources define functions that way),
// skipping namespaces, types, constants and preprocessor lines.
std::string functionNameOf(const std::string& definition) {
    const std::string head = definition.substr(0, definition.find('('));
    const auto start = head.find_last_of(" *&");
    return start == std::string::npos ? head : head.substr(start + 1);
}

bool startsDefinition(const std::string& line) {
    static const char* const kNotDefinitions[] = {"namespace", "using",         "constexpr",
                                                  "struct",    "class",         "template",
                                                  "enum",      "static_assert", "extern"};
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '}' || line[0] == '#' ||
        line[0] == '/' || line[0] == ')') {
        return false;
    }
    for (const char* word : kNotDefinitions) {
        if (line.rfind(word, 0) == 0) {
            return false;
        }
    }
    const auto paren = line.find('(');
    const auto equals = line.find('=');
    return paren != std::string::npos && (equals == std::string::npos || equals > paren);
}

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool containsWord(const std::string& text, const std::string& word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        if ((at == 0 || !isWordChar(text[at - 1])) &&
            (end == text.size() || !isWordChar(text[end]))) {
            return true;
        }
    }
    return false;
}

struct SiteUse {
    std::string file;
    int line;
    std::string site;
    std::string function;
};

// Every hand-typed "velmora::Class::function" log site in the library sources, with the
// function it is written in. A site passed to a helper counts where it is written.
std::vector<SiteUse> collectSites(const std::filesystem::path& root) {
    const std::regex literal(R"re("(velmora::[A-Za-z_0-9:~]+)")re");
    const std::regex constant(R"re(^constexpr const char\* (k\w+) =\s*("(velmora::[^"]*)")?)re");
    std::vector<SiteUse> uses;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        std::ifstream in(entry.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        // Constants at namespace scope that name a site, used further down.
        std::map<std::string, std::string> constants;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::smatch match;
            if (lines[i].rfind("constexpr const char* k", 0) == 0 &&
                std::regex_search(lines[i], match, constant)) {
                std::smatch next;
                if (match[3].matched) {
                    constants[match[1]] = match[3];
                } else if (i + 1 < lines.size() && std::regex_search(lines[i + 1], next, literal)) {
                    constants[match[1]] = next[1];
                    ++i;
                }
            }
        }
        const std::string file = std::filesystem::relative(entry.path(), root).string();
        std::string function;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (startsDefinition(line)) {
                function = functionNameOf(line);
            }
            const auto comment = line.find("//");
            const std::string code = line.substr(0, comment);
            if (code.rfind("constexpr const char*", 0) == 0 ||
                (i > 0 && lines[i - 1].rfind("constexpr const char*", 0) == 0 &&
                 lines[i - 1].back() == '=')) {
                continue;
            }
            if (code.find("\"velmora::") != std::string::npos) {
                for (auto it = std::sregex_iterator(code.begin(), code.end(), literal);
                     it != std::sregex_iterator(); ++it) {
                    uses.push_back({file, static_cast<int>(i + 1), (*it)[1], function});
                }
            }
            for (const auto& [name, site] : constants) {
                if (containsWord(code, name)) {
                    uses.push_back({file, static_cast<int>(i + 1), site, function});
                }
            }
        }
    }
    return uses;
}

// A site names the function it is written in. Sites that name only a class (the log lines of
// a whole class) are not function names and are left out.
TEST(LogSiteNamesTest, EveryHandTypedSiteNamesTheFunctionItIsWrittenIn) {
    const std::filesystem::path root =
        std::filesystem::path(VELMORA_TEST_SOURCE_DIR) / "libs/sdk/src";
    // A shared step that logs under the name of whichever of its callers asked.
    const std::set<std::pair<std::string, std::string>> onBehalfOfCaller = {
        {"cloud/cloud_lookups.cpp", "Cloud::searchByHash"},
    };
    // A class that does the work of another class's operations logs under that class's name,
    // so the log reads the same whichever of the two holds the code.
    const std::map<std::string, std::string> logsAs = {{"NodeCrypto::", "Cloud::"}};
    const auto uses = collectSites(root);
    ASSERT_GT(uses.size(), 200U);
    for (const SiteUse& use : uses) {
        const std::string name = use.site.substr(std::string("velmora::").size());
        const bool classOnly = name.find("::") == std::string::npos && !name.empty() &&
                               std::isupper(static_cast<unsigned char>(name[0]));
        if (classOnly || onBehalfOfCaller.count({use.file, use.function}) != 0) {
            continue;
        }
        std::string function = use.function;
        for (const auto& [worker, owner] : logsAs) {
            if (function.rfind(worker, 0) == 0) {
                function = owner + function.substr(worker.size());
            }
        }
        const std::string expected =
            function.rfind("velmora::", 0) == 0 ? function : "velmora::" + function;
        EXPECT_EQ(use.site, expected) << use.file << ":" << use.line;
    }
}

}  // namespace
}  // namespace velmora::test
