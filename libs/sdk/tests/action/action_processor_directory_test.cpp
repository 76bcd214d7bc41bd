/*
 * Checks the action processor directory against its type table. Every type from 0 up to
 * kActionTypeCount must yield a processor whose demangled dynamic class, type, name, session
 * answer on empty inputs and listener interfaces match what the type name and the tables here
 * predict. Types outside the range yield nothing and log an error. A registration for a taken or
 * out-of-range type is refused at critical level, and the processor already registered stays in
 * place. Processors are built with a null manager, task manager and listener, so they are only
 * constructed and asked, never run.
 */
#include "action/action_processor_directory.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "action/account_action.h"
#include "action/action_processor.h"
#include "request/request_listener.h"
#include "support/log_capture.h"
#include "velmora/action_listener.h"
#include "velmora/action_type.h"

namespace velmora {
namespace {

using spdlog::level::critical;
using spdlog::level::err;

// The class a type's processor must have: "velmora::" and the type name in upper camel case
// without underscores, then "Action" (GET_NODE_TREE -> GetNodeTreeAction, MANAGE_2FA ->
// Manage2faAction).
std::string expectedClassName(const std::string& typeName) {
    // Each underscore starts a new word. The first character of a word is kept as it is and the
    // rest are lowered, so a digit that opens a word stays, and the letters after it become lower
    // case.
    std::string name = "velmora::";
    bool wordStart = true;
    for (char c : typeName) {
        if (c == '_') {
            wordStart = true;
            continue;
        }
        name += wordStart ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        wordStart = false;
    }
    return name + "Action";
}

// __cxa_demangle returns a malloc'd buffer, which is why the unique_ptr uses std::free as its
// deleter.
std::string dynamicClassName(const ActionProcessor& processor) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(processor).name(), nullptr, nullptr, &status), &std::free);
    // The returned std::string copies the buffer before the unique_ptr frees it. If demangling
    // fails, the mangled name comes back instead; it cannot match the expected name, so the
    // comparison fails visibly.
    return status == 0 ? name.get() : typeid(processor).name();
}

// Which listener interfaces a processor also implements: RequestListener only, neither,
// ActionListener only, or both.
enum class Shape { kRequests, kBare, kActions, kBoth };

Shape shapeOf(ActionProcessor& processor) {
    const bool requests = dynamic_cast<RequestListener*>(&processor) != nullptr;
    const bool actions = dynamic_cast<ActionListener*>(&processor) != nullptr;
    if (requests) {
        return actions ? Shape::kBoth : Shape::kRequests;
    }
    return actions ? Shape::kActions : Shape::kBare;
}

// Types that run without a session whatever their inputs.
const std::set<int> kWithoutSession = {0,  2,  3,  8,  20, 23, 24, 25, 26, 27, 28, 29, 30,
                                       31, 32, 33, 34, 35, 36, 37, 67, 68, 72, 82, 83, 87};
// Types whose answer depends on their inputs (InputDependentSessionRules); on empty inputs only
// SUBSCRIPTION_OPTIONS runs without a session.
const std::set<int> kInputDependent = {4, 74, 92};
// Types whose processors implement both interfaces. AUTHORIZE_BACKUP and STREAM are handled by
// name in the loop, and every other type is expected to be RequestListener only.
const std::set<int> kBothListeners = {26, 27, 28, 30, 31, 32, 70};

TEST(ActionProcessorDirectory, RegistersEveryTypeQuietly) {
    test::LogCapture log;
    ActionProcessorDirectory directory;
    EXPECT_EQ(directory.getCount(), 100);
    // Refused registrations log at critical level, so none may appear while the constructor
    // registers every type.
    EXPECT_EQ(log.count(critical), 0u);
}

// Every type's processor: its class, type, name, session answer on empty inputs and bases.
TEST(ActionProcessorDirectory, EachTypeHasItsProcessor) {
    ActionProcessorDirectory directory;
    int withoutSession = 0;
    int requestOnly = 0;
    for (std::int32_t type = 0; type < kActionTypeCount; ++type) {
        SCOPED_TRACE(type);
        auto processor = directory.createProcessor(type, nullptr, nullptr, nullptr);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getType(), type);
        EXPECT_STREQ(processor->getName(), actionTypeName(type));
        EXPECT_EQ(dynamicClassName(*processor), expectedClassName(actionTypeName(type)));

        auto action = std::make_shared<MutableActionData>(type);
        // Types outside kInputDependent get a fixed answer. Of the three input-dependent types, an
        // empty action leaves only SUBSCRIPTION_OPTIONS free of a session.
        if (kInputDependent.count(type) == 0) {
            const bool expectSession = kWithoutSession.count(type) == 0;
            EXPECT_EQ(processor->requiresSession(action), expectSession);
            // Only fixed-answer types are counted here, and none of kInputDependent is in
            // kWithoutSession, so the expected total is that set's 26 members.
            withoutSession += expectSession ? 0 : 1;
        } else {
            EXPECT_EQ(processor->requiresSession(action),
                      type != static_cast<int>(ActionType::SUBSCRIPTION_OPTIONS));
        }

        Shape expected = Shape::kRequests;
        if (type == static_cast<int>(ActionType::AUTHORIZE_BACKUP)) {
            expected = Shape::kBare;
        } else if (type == static_cast<int>(ActionType::STREAM)) {
            expected = Shape::kActions;
        } else if (kBothListeners.count(type) != 0) {
            expected = Shape::kBoth;
        }
        EXPECT_EQ(shapeOf(*processor), expected);
        requestOnly += shapeOf(*processor) == Shape::kRequests ? 1 : 0;
    }
    EXPECT_EQ(withoutSession, 26);
    // 91 is the 100 registered types less AUTHORIZE_BACKUP, STREAM and the seven types in
    // kBothListeners.
    EXPECT_EQ(requestOnly, 91);
}

// One row: a label for SCOPED_TRACE, the type, a function that fills a fresh action's inputs, and
// the session answer expected.
struct SessionCase {
    const char* what;
    ActionType type;
    void (*fill)(MutableActionData&);
    bool requiresSession;
};

TEST(ActionProcessorDirectory, InputDependentSessionRules) {
    // The rows show that presence, not content, decides. An empty text 3 already counts as a
    // registration id. For JOIN_LINK, text 7 without node id 1 lifts the session need, node id 1
    // with text 7 keeps it, and node id 1 with text 3 lifts it.
    const SessionCase cases[] = {
        {"account without registration id", ActionType::CREATE_ACCOUNT, [](MutableActionData&) {},
         true},
        {"sign-up with registration id", ActionType::CREATE_ACCOUNT,
         [](MutableActionData& a) { a.setText3("id"); }, false},
        {"empty registration id counts as set", ActionType::CREATE_ACCOUNT,
         [](MutableActionData& a) { a.setText3(""); }, false},
        {"option catalogue", ActionType::SUBSCRIPTION_OPTIONS, [](MutableActionData&) {}, false},
        {"choose a subscription", ActionType::SUBSCRIPTION_OPTIONS,
         [](MutableActionData& a) { a.setNumber1(7); }, true},
        {"negative subscription id", ActionType::SUBSCRIPTION_OPTIONS,
         [](MutableActionData& a) { a.setNumber1(-1); }, true},
        {"invitation", ActionType::JOIN_LINK, [](MutableActionData&) {}, true},
        {"check a link", ActionType::JOIN_LINK,
         [](MutableActionData& a) { a.setText7("https://x/join/h#k"); }, false},
        {"check a link, text 3 irrelevant", ActionType::JOIN_LINK,
         [](MutableActionData& a) {
             a.setText7("l");
             a.setText3("id");
         },
         false},
        {"join as logged-in user", ActionType::JOIN_LINK,
         [](MutableActionData& a) {
             a.setNodeId1(5);
             a.setText7("key");
         },
         true},
        {"join as new user", ActionType::JOIN_LINK,
         [](MutableActionData& a) {
             a.setNodeId1(5);
             a.setText3("id");
         },
         false},
    };
    ActionProcessorDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto processor =
            directory.createProcessor(static_cast<int>(c.type), nullptr, nullptr, nullptr);
        auto action = std::make_shared<MutableActionData>(c.type);
        // Each row fills its own new action, so inputs never carry from one row into the next.
        c.fill(*action);
        EXPECT_EQ(processor->requiresSession(action), c.requiresSession);
    }
}

TEST(ActionProcessorDirectory, InvalidTypesGiveNothing) {
    ActionProcessorDirectory directory;
    // Both sides of the valid range: one past the last type and one below zero.
    for (std::int32_t type : {100, -1}) {
        SCOPED_TRACE(type);
        test::LogCapture log;
        EXPECT_EQ(directory.createProcessor(type, nullptr, nullptr, nullptr), nullptr);
        EXPECT_TRUE(
            log.contains(err, "[action] Trying to get an action processor of the invalid type " +
                                  std::to_string(type)));
    }
    auto test = directory.createProcessor(0, nullptr, nullptr, nullptr);
    EXPECT_NE(dynamic_cast<TestAction*>(test.get()), nullptr);
}

TEST(ActionProcessorDirectory, Names) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "TEST"}, {83, "UPDATE"}, {87, "DESTROY"}, {99, "GET_NODE_TREE"}};
    for (const auto& [type, name] : cases) {
        // getName is static and needs no directory. The rows cover the first type, the last type
        // and two in between.
        EXPECT_STREQ(ActionProcessorDirectory::getName(type), name);
    }
    for (std::int32_t type : {100, -1}) {
        test::LogCapture log;
        EXPECT_STREQ(ActionProcessorDirectory::getName(type), "INVALID");
        EXPECT_TRUE(log.contains(
            err, "[action] Trying to get the name of an invalid action processor type: " +
                     std::to_string(type)));
    }
}

// Has the signature of the directory item's creator. It builds a LoginAction whatever type it is
// registered under, so a duplicate that won would show up as the wrong class.
std::unique_ptr<ActionProcessor> makeLogin(ApiManager* manager, TaskManager* tasks,
                                           ActionListener* listener) {
    return std::make_unique<LoginAction>(manager, tasks, listener);
}

TEST(ActionProcessorDirectory, RefusedRegistrationsKeepWhatIsThere) {
    ActionProcessorDirectory directory;
    test::LogCapture log;
    // Type 5 is already registered as CHANGE_PASSWORD, so this registration is refused.
    directory.registerProcessor(std::make_unique<ActionProcessorDirectoryItem>(5, &makeLogin));
    EXPECT_TRUE(log.contains(
        critical,
        "[action] Trying to register an action processor twice. Type: 5 Name: CHANGE_PASSWORD"));
    directory.registerProcessor(std::make_unique<ActionProcessorDirectoryItem>(100, &makeLogin));
    EXPECT_TRUE(
        log.contains(critical, "[action] Invalid action processor. Type: 100 Name: INVALID"));
    // Neither refusal changes the count, and type 5 still creates its original class.
    EXPECT_EQ(directory.getCount(), 100);
    auto kept = directory.createProcessor(5, nullptr, nullptr, nullptr);
    EXPECT_NE(dynamic_cast<ChangePasswordAction*>(kept.get()), nullptr);
}

}  // namespace
}  // namespace velmora
