#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "velmora/action_type.h"

namespace velmora {

class ActionListener;
class ActionProcessor;
class ApiManager;
class TaskManager;

// Makes the processor of one action type. One class serves every type: each item holds its
// type's factory (a function template instance per processor class) where a class per type
// would only repeat the same two lines a hundred times.
class ActionProcessorDirectoryItem {
public:
    using Factory = std::unique_ptr<ActionProcessor> (*)(ApiManager* manager,
                                                         TaskManager* taskManager,
                                                         ActionListener* listener);

    ActionProcessorDirectoryItem(std::int32_t type, Factory factory)
        : type_(type), factory_(factory) {}
    ActionProcessorDirectoryItem(const ActionProcessorDirectoryItem&) = delete;
    ActionProcessorDirectoryItem& operator=(const ActionProcessorDirectoryItem&) = delete;
    virtual ~ActionProcessorDirectoryItem() = default;

    std::int32_t getType() const { return type_; }
    // A new processor built with the three pointers; the caller owns it.
    virtual std::unique_ptr<ActionProcessor> create(ApiManager* manager, TaskManager* taskManager,
                                                    ActionListener* listener) const;

private:
    const std::int32_t type_;
    const Factory factory_;
};

// The registry of the action types: one item per type 0 to 99, each making that type's
// processor. Filled completely by the constructor and read-only afterwards; every failure is
// logged and answered with nothing kept, null or "INVALID".
//
// Threads: built and used by one thread at a time (the execution manager's owner).
class ActionProcessorDirectory {
public:
    // Registers the items of the 100 types in type order; logs at critical level when any is
    // missing.
    ActionProcessorDirectory();
    ActionProcessorDirectory(const ActionProcessorDirectory&) = delete;
    ActionProcessorDirectory& operator=(const ActionProcessorDirectory&) = delete;
    virtual ~ActionProcessorDirectory();

    // The type's upper-case name; "INVALID", logged at error level, outside 0 to 99.
    static const char* getName(std::int32_t type);

    // Keeps `item` under its type, unless the type is outside 0 to 99 or already taken: then the
    // item is dropped with a critical log line.
    void registerProcessor(std::unique_ptr<ActionProcessorDirectoryItem> item);
    // A new processor of `type` owned by the caller, or null (logged) outside 0 to 99.
    std::unique_ptr<ActionProcessor> createProcessor(std::int32_t type, ApiManager* manager,
                                                     TaskManager* taskManager,
                                                     ActionListener* listener) const;
    // How many types have an item.
    std::int32_t getCount() const { return count_; }

private:
    std::int32_t count_ = 0;
    std::array<std::unique_ptr<ActionProcessorDirectoryItem>, kActionTypeCount> items_;
};

}  // namespace velmora
