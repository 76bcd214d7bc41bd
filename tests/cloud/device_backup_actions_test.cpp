// The device, backup and snapshot actions through the API managers of two devices of one
// account against the loopback cloud: each result is read from the action, and the second
// manager sees the devices and backups once its events have replayed the changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client.h"
#include "backup/backup_manager.h"
#include "cloud_fixture.h"
#include "support/temp_folder.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

// Helpers that run one action through a client and read one part of its result. local is the
// temporary folder given as each backup's path.
class DeviceBackupActionsTest : public CloudFixture {
protected:
    // The account is seeded only when the service has no roots yet, so a second client joins the
    // account the first one seeded. The client is then ready once GET_NODES succeeds and the
    // account state becomes nonzero.
    void start(CloudClient& client) {
        if (cloud.rootIds().empty())
            seedAccount(client);
        auto action = run(client, ActionType::GET_NODES, [](MutableActionData&) {});
        ASSERT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        ASSERT_TRUE(client.eventually([&] { return client.manager().getAccountState() != 0; }));
    }

    // The action's error code; its node's id or 0.
    static std::int32_t code(const std::shared_ptr<MutableActionData>& action) {
        return action->getError().getCode();
    }
    static std::uint64_t nodeId(const std::shared_ptr<MutableActionData>& action) {
        // Returns 0 when the action carries no node, so a missing node compares unequal to any
        // real id.
        return action->getNode() ? action->getNode()->getId() : 0;
    }
    static std::vector<std::string> names(const std::shared_ptr<MutableActionData>& action) {
        // Sorted so that comparisons do not depend on the order of the list. Empty when the action
        // has no node list.
        std::vector<std::string> found;
        if (auto nodes = action->getNodes()) {
            for (const auto& node : *nodes)
                found.push_back(node->getName());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::shared_ptr<MutableActionData> registerDevice(CloudClient& client,
                                                      const std::string& name) {
        // The device name travels in text5.
        return run(client, ActionType::REGISTER_DEVICE, [&](auto& a) { a.setText5(name); });
    }
    std::string currentDevice(CloudClient& client) {
        // Returns "(none)" when no device is selected, so tests can compare the selection as a
        // plain string.
        auto action = run(client, ActionType::GET_CURRENT_DEVICE, [](auto&) {});
        EXPECT_EQ(code(action), kSuccess);
        return action->getNode() ? action->getNode()->getName() : std::string("(none)");
    }
    std::shared_ptr<MutableActionData> createBackup(CloudClient& client, const std::string& name,
                                                    const std::string& cron,
                                                    const std::string& path, std::int32_t limit = 0,
                                                    std::int32_t status = 0) {
        // Field mapping: text5 is the name, text3 the cron, text7 the local path, number1 the
        // snapshot limit and number2 the status. Both numbers default to 0.
        return run(client, ActionType::CREATE_BACKUP, [&](auto& a) {
            a.setText5(name);
            a.setText3(cron);
            a.setText7(path);
            a.setNumber1(limit);
            a.setNumber2(status);
        });
    }
    std::vector<std::string> activeBackups(CloudClient& client) {
        // GET_BACKUPS without a node id lists the backups active on this manager. The tests show a
        // deactivated backup missing here while still listed by its device.
        return names(run(client, ActionType::GET_BACKUPS, [](auto&) {}));
    }
    // What the scheduler computes for the schedule from now.
    std::vector<std::int64_t> timesOf(CloudClient& client, const std::string& cron, int count) {
        // The times come back in the id list; the result is empty when there is none.
        auto action = run(client, ActionType::GET_NEXT_SNAPSHOTS_BY_SCHEDULE, [&](auto& a) {
            a.setText5(cron);
            a.setNumber1(count);
        });
        EXPECT_EQ(code(action), kSuccess);
        return action->getIdList() ? *action->getIdList() : std::vector<std::int64_t>{};
    }

    std::string folderPath() const { return local.path().string(); }
    std::uint64_t backupsRoot(CloudClient& client) {
        std::uint64_t id = 0;
        // The backups root is looked up on the client's loop and stays 0 when the cache has none.
        client.onLoop([&] {
            if (auto root = client.cloud().getRoot(kNodeBackups))
                id = root->getId();
        });
        return id;
    }

    // Polls `condition` on the test thread (it may run actions), bounded by a generous ceiling.
    static bool polled(const std::function<bool()>& condition) {
        // The condition runs on the test thread because it may itself run actions. It is retried
        // every 50 ms for up to 120 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // How many snapshots the scheduler has started for the backup.
    std::size_t started(const std::string& backup) {
        // Counts log lines beginning with the prefix (rfind at position 0), for example "Starting
        // snapshot tick for folder /tmp/x".
        const std::string prefix = "Starting snapshot " + backup + " for folder ";
        std::size_t count = 0;
        for (const auto& line : log.lines())
            count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    TempFolder local;
};

TEST_F(DeviceBackupActionsTest, DevicesAreRegisteredSelectedRenamedAndDeleted) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    start(a);
    start(b);
    // Devices are created under the backups root, so the root must be cached before anything else
    // is checked.
    const std::uint64_t backupsRoot = this->backupsRoot(a);
    ASSERT_NE(backupsRoot, 0u);
    EXPECT_EQ(currentDevice(a), "(none)");
    // With no devices, the list is present but empty, rather than null.
    auto none = run(a, ActionType::GET_DEVICES, [](auto&) {});
    EXPECT_EQ(code(none), kSuccess);
    ASSERT_TRUE(none->getNodes());
    EXPECT_TRUE(none->getNodes()->empty());

    // Registering creates a device node under the backups root, reports that root in node id 3,
    // lists just the new node, and selects it.
    auto laptop = registerDevice(a, "laptop");
    ASSERT_EQ(code(laptop), kSuccess) << laptop->getErrorName();
    ASSERT_TRUE(laptop->getNode());
    EXPECT_EQ(laptop->getNode()->getType(), kNodeDevice);
    EXPECT_EQ(laptop->getNode()->getParent(), backupsRoot);
    EXPECT_EQ(laptop->getNodeId3(), backupsRoot);
    EXPECT_EQ(names(laptop), (std::vector<std::string>{"laptop"}));
    const std::uint64_t laptopId = nodeId(laptop);
    EXPECT_EQ(currentDevice(a), "laptop");

    // A taken name answers with the node that holds it and sends nothing.
    const std::uint64_t status = cloud.accountStatus();
    auto again = registerDevice(a, "laptop");
    EXPECT_EQ(code(again), kAlreadyExists);
    EXPECT_EQ(nodeId(again), laptopId);
    // An unchanged account status shows that nothing was sent to the service.
    EXPECT_EQ(cloud.accountStatus(), status);

    // Non-ASCII letters, a slash and dots are kept in the name as given. Registering again moves
    // the selection to the new device.
    auto desk = registerDevice(a, "desk ünï/..");
    ASSERT_EQ(code(desk), kSuccess);
    const std::uint64_t deskId = nodeId(desk);
    EXPECT_EQ(currentDevice(a), "desk ünï/..");

    // Selecting a device lists its backups: here an empty list, since none exist yet.
    auto selected = run(a, ActionType::SELECT_DEVICE, [&](auto& x) { x.setNodeId2(laptopId); });
    EXPECT_EQ(code(selected), kSuccess);
    EXPECT_EQ(nodeId(selected), laptopId);
    ASSERT_TRUE(selected->getNodes());
    EXPECT_TRUE(selected->getNodes()->empty());
    EXPECT_EQ(currentDevice(a), "laptop");

    // GET_DEVICE finds a device by id in node id 2, or by name in text5.
    EXPECT_EQ(nodeId(run(a, ActionType::GET_DEVICE, [&](auto& x) { x.setNodeId2(deskId); })),
              deskId);
    EXPECT_EQ(nodeId(run(a, ActionType::GET_DEVICE, [&](auto& x) { x.setText5("desk ünï/.."); })),
              deskId);
    EXPECT_EQ(names(run(a, ActionType::GET_DEVICES, [](auto&) {})),
              (std::vector<std::string>{"desk ünï/..", "laptop"}));

    // Renaming the selected device renames the selection; renaming another leaves it alone.
    EXPECT_EQ(code(run(a, ActionType::RENAME_DEVICE,
                       [&](auto& x) {
                           x.setNodeId2(laptopId);
                           x.setText5("laptop 2");
                       })),
              kSuccess);
    EXPECT_EQ(currentDevice(a), "laptop 2");
    EXPECT_EQ(code(run(a, ActionType::RENAME_DEVICE,
                       [&](auto& x) {
                           x.setNodeId2(deskId);
                           x.setText5("desk");
                       })),
              kSuccess);
    EXPECT_EQ(currentDevice(a), "laptop 2");

    // The second manager sees both devices once its events replayed them, and renaming one
    // there does not select it.
    ASSERT_TRUE(caughtUp(b));
    // The second manager sees both renames made on the first.
    EXPECT_EQ(names(run(b, ActionType::GET_DEVICES, [](auto&) {})),
              (std::vector<std::string>{"desk", "laptop 2"}));
    // Selection belongs to each manager: b has selected nothing, even though a has.
    EXPECT_EQ(currentDevice(b), "(none)");
    EXPECT_EQ(code(run(b, ActionType::RENAME_DEVICE,
                       [&](auto& x) {
                           x.setNodeId2(deskId);
                           x.setText5("desk 2");
                       })),
              kSuccess);
    EXPECT_EQ(currentDevice(b), "(none)");

    // Deleting another device leaves the selection; deleting the selected one clears it.
    EXPECT_EQ(code(run(a, ActionType::DELETE_DEVICE, [&](auto& x) { x.setNodeId2(deskId); })),
              kSuccess);
    EXPECT_EQ(currentDevice(a), "laptop 2");
    // The deleted device's id comes back on the action.
    auto gone = run(a, ActionType::DELETE_DEVICE, [&](auto& x) { x.setNodeId2(laptopId); });
    EXPECT_EQ(code(gone), kSuccess);
    EXPECT_EQ(nodeId(gone), laptopId);
    EXPECT_EQ(currentDevice(a), "(none)");
    // Once deleted, the device can no longer be fetched.
    EXPECT_EQ(code(run(a, ActionType::GET_DEVICE, [&](auto& x) { x.setNodeId2(laptopId); })),
              kNotFound);
    // b's list empties only after its events have replayed both deletions.
    ASSERT_TRUE(caughtUp(b));
    EXPECT_TRUE(names(run(b, ActionType::GET_DEVICES, [](auto&) {})).empty());
}

TEST_F(DeviceBackupActionsTest, DeviceActionsRefuseWhatTheyCannotDo) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    // Fixtures for the refusals: a plain folder, a registered device and one backup, with the
    // account status noted so the test can check that nothing was sent.
    const std::uint64_t folder = add(a, drive, "folder");
    auto laptop = registerDevice(a, "laptop");
    ASSERT_EQ(code(laptop), kSuccess);
    auto backup = createBackup(a, "docs", "0 0 3 * * *", folderPath());
    ASSERT_EQ(code(backup), kSuccess) << backup->getErrorName();
    const std::uint64_t status = cloud.accountStatus();

    struct Case {
        const char* name;
        ActionType type;
        Fill fill;
        std::int32_t error;
    };
    // Missing parameters give kWrongParameters. A node that exists but is not a device gives
    // kNotFound when selected, and kForbidden when renamed or deleted.
    const Case cases[] = {
        {"register without a name", ActionType::REGISTER_DEVICE, [](auto&) {}, kWrongParameters},
        {"select nothing", ActionType::SELECT_DEVICE, [](auto&) {}, kWrongParameters},
        {"get nothing", ActionType::GET_DEVICE, [](auto&) {}, kWrongParameters},
        {"rename without a name", ActionType::RENAME_DEVICE,
         [&](auto& x) { x.setNodeId2(nodeId(laptop)); }, kWrongParameters},
        {"delete nothing", ActionType::DELETE_DEVICE, [](auto&) {}, kWrongParameters},
        {"select a backup", ActionType::SELECT_DEVICE,
         [&](auto& x) { x.setNodeId2(nodeId(backup)); }, kNotFound},
        {"select a folder", ActionType::SELECT_DEVICE, [&](auto& x) { x.setNodeId2(folder); },
         kNotFound},
        {"get an unknown name", ActionType::GET_DEVICE, [](auto& x) { x.setText5("nowhere"); },
         kNotFound},
        {"rename a folder", ActionType::RENAME_DEVICE,
         [&](auto& x) {
             x.setNodeId2(folder);
             x.setText5("x");
         },
         kForbidden},
        {"rename an unknown node", ActionType::RENAME_DEVICE,
         [](auto& x) {
             x.setNodeId2(987654);
             x.setText5("x");
         },
         kNotFound},
        {"delete a folder", ActionType::DELETE_DEVICE, [&](auto& x) { x.setNodeId2(folder); },
         kForbidden},
        {"delete a backup", ActionType::DELETE_DEVICE,
         [&](auto& x) { x.setNodeId2(nodeId(backup)); }, kForbidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(run(a, c.type, c.fill)), c.error);
    }
    EXPECT_EQ(cloud.accountStatus(), status) << "something was sent";
    // The refused SELECT_DEVICE of a backup and of a folder left the selection on the laptop.
    EXPECT_EQ(currentDevice(a), "laptop");
}

TEST_F(DeviceBackupActionsTest, BackupsAreCreatedChangedLookedUpAndDeleted) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    start(a);
    start(b);
    // Without a selected device there is nowhere to create a backup, and no last snapshots.
    EXPECT_EQ(code(createBackup(a, "docs", "0 0 3 * * *", folderPath())), kForbidden);
    EXPECT_EQ(code(run(a, ActionType::GET_LAST_SNAPSHOTS, [](auto&) {})), kNotFound);
    EXPECT_EQ(code(run(a, ActionType::GET_NEXT_SNAPSHOTS, [](auto&) {})), kNotFound);

    // Registering selects the laptop, which gives createBackup below a device to create under.
    auto laptop = registerDevice(a, "laptop");
    ASSERT_EQ(code(laptop), kSuccess);
    const std::uint64_t laptopId = nodeId(laptop);

    // Inputs that would make a backup that cannot run are refused before anything is sent.
    const std::uint64_t status = cloud.accountStatus();
    struct Refused {
        const char* name;
        const char* cron;
        std::int32_t state;
    };
    // Status 2 is accepted later in these tests, but 3 and -1 are refused. Schedules need six
    // fields, starting with seconds, and a date that never occurs makes a schedule that can never
    // run.
    const Refused refused[] = {
        {"status 3", "0 0 3 * * *", 3},
        {"status -1", "0 0 3 * * *", -1},
        {"five fields", "0 3 * * *", 0},
        {"31 February never comes", "0 0 0 31 2 *", 0},
        {"30 February never comes", "0 0 0 30 2 ?", 0},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(code(createBackup(a, "docs", r.cron, folderPath(), 0, r.state)),
                  kWrongParameters);
    }
    EXPECT_EQ(cloud.accountStatus(), status) << "something was sent";

    // Created with a snapshot limit of 3, which comes back as getMaxSnapshots().
    auto created = createBackup(a, "docs", "0 0 3 * * *", folderPath(), 3);
    ASSERT_EQ(code(created), kSuccess) << created->getErrorName();
    ASSERT_TRUE(created->getNode());
    const auto& node = *created->getNode();
    const std::uint64_t docs = node.getId();
    EXPECT_EQ(node.getType(), kNodeBackup);
    EXPECT_EQ(node.getParent(), laptopId);
    EXPECT_EQ(created->getNodeId3(), laptopId);
    EXPECT_STREQ(node.getCron(), "0 0 3 * * *");
    EXPECT_EQ(std::string(node.getLpath()), folderPath());
    EXPECT_STREQ(node.getDevice(), "laptop");
    EXPECT_EQ(node.getMaxSnapshots(), 3);
    EXPECT_EQ(activeBackups(a), (std::vector<std::string>{"docs"}));
    // With a device id, GET_BACKUPS lists that device's backups.
    EXPECT_EQ(names(run(a, ActionType::GET_BACKUPS, [&](auto& x) { x.setNodeId2(laptopId); })),
              (std::vector<std::string>{"docs"}));
    // GET_BACKUP finds a backup by its id alone, or by its device's id plus the name in text5.
    EXPECT_EQ(nodeId(run(a, ActionType::GET_BACKUP, [&](auto& x) { x.setNodeId2(docs); })), docs);
    EXPECT_EQ(nodeId(run(a, ActionType::GET_BACKUP,
                         [&](auto& x) {
                             x.setNodeId2(laptopId);
                             x.setText5("docs");
                         })),
              docs);
    EXPECT_EQ(code(run(a, ActionType::GET_BACKUP, [&](auto& x) { x.setNodeId2(laptopId); })),
              kNotFound)
        << "a device is not a backup";

    // Coming runs: the scheduler's next 03:00:00, for the device, the account and the backup.
    const auto expected = timesOf(a, "0 0 3 * * *", 2);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_LT(expected[0], expected[1]);
    // GET_NEXT_SNAPSHOTS gives one time per backup: only the first.
    auto next = run(a, ActionType::GET_NEXT_SNAPSHOTS, [](auto&) {});
    EXPECT_EQ(names(next), (std::vector<std::string>{"docs"}));
    ASSERT_TRUE(next->getIdList());
    EXPECT_EQ(*next->getIdList(), std::vector<std::int64_t>{expected[0]});
    for (ActionType type :
         {ActionType::GET_NEXT_SNAPSHOTS_BY_DEVICE, ActionType::GET_NEXT_SNAPSHOTS_BY_ACCOUNT}) {
        auto byWhole = run(a, type, [&](auto& x) { x.setNodeId2(laptopId); });
        EXPECT_EQ(names(byWhole), (std::vector<std::string>{"docs"})) << byWhole->getTypeName();
        ASSERT_TRUE(byWhole->getIdList());
        EXPECT_EQ(*byWhole->getIdList(), std::vector<std::int64_t>{expected[0]});
    }
    // By backup, the count in number1 asks for that many times: 2 here, matching the reference
    // exactly.
    auto byBackup = run(a, ActionType::GET_NEXT_SNAPSHOTS_BY_BACKUP, [&](auto& x) {
        x.setNodeId2(docs);
        x.setNumber1(2);
    });
    ASSERT_TRUE(byBackup->getIdList());
    EXPECT_EQ(*byBackup->getIdList(), expected);
    // A count of -1 gives an empty list.
    EXPECT_TRUE(run(a, ActionType::GET_NEXT_SNAPSHOTS_BY_BACKUP,
                    [&](auto& x) {
                        x.setNodeId2(docs);
                        x.setNumber1(-1);
                    })
                    ->getIdList()
                    ->empty());
    // A schedule that does not parse gives no times, and timesOf also checks that no error was
    // returned.
    EXPECT_TRUE(timesOf(a, "not a schedule", 3).empty());

    // No snapshot yet: empty lists, not errors.
    for (ActionType type :
         {ActionType::GET_SNAPSHOTS, ActionType::GET_LAST_SNAPSHOTS_BY_BACKUP,
          ActionType::GET_LAST_SNAPSHOTS_BY_DEVICE, ActionType::GET_LAST_SNAPSHOTS,
          ActionType::GET_LAST_SNAPSHOTS_BY_ACCOUNT}) {
        // The by-device query takes the device id; the others take the backup id. A count of -1 is
        // used for all of them.
        auto snapshots = run(a, type, [&](auto& x) {
            x.setNodeId2(type == ActionType::GET_LAST_SNAPSHOTS_BY_DEVICE ? laptopId : docs);
            x.setNumber1(-1);
        });
        EXPECT_EQ(code(snapshots), kSuccess) << snapshots->getTypeName();
        ASSERT_TRUE(snapshots->getNodes()) << snapshots->getTypeName();
        EXPECT_TRUE(snapshots->getNodes()->empty()) << snapshots->getTypeName();
    }

    // Changes: each reaches the node, and the schedule follows.
    // A 03:00:00 a week or so ahead.
    const std::int64_t later = timesOf(a, "0 0 3 * * *", 9).back();
    // A schedule that can never run is refused for a change, just as it was for a create.
    EXPECT_EQ(code(run(a, ActionType::CHANGE_BACKUP_SCHEDULE,
                       [&](auto& x) {
                           x.setNodeId2(docs);
                           x.setText5("0 0 0 31 2 *");
                       })),
              kWrongParameters);
    auto schedule = run(a, ActionType::CHANGE_BACKUP_SCHEDULE, [&](auto& x) {
        x.setNodeId2(docs);
        x.setText5("0 30 4 * * *");
    });
    ASSERT_EQ(code(schedule), kSuccess);
    EXPECT_EQ(schedule->getNode()->getStime(), 0) << "start time 0 keeps the old one";
    // The next run now follows the new 04:30:00 schedule.
    EXPECT_EQ(*run(a, ActionType::GET_NEXT_SNAPSHOTS, [](auto&) {})->getIdList(),
              std::vector<std::int64_t>{timesOf(a, "0 30 4 * * *", 1).at(0)});
    auto rename = run(a, ActionType::RENAME_BACKUP, [&](auto& x) {
        x.setNodeId2(docs);
        x.setText5("papers");
    });
    EXPECT_EQ(code(rename), kSuccess);
    auto path = run(a, ActionType::CHANGE_BACKUP_PATH, [&](auto& x) {
        x.setNodeId2(docs);
        x.setText5(folderPath() + "/inner");
    });
    EXPECT_EQ(code(path), kSuccess);
    // Status 1 disables the backup. The log line uses the name from the preceding rename,
    // "papers".
    auto disabled = run(a, ActionType::CHANGE_BACKUP_STATUS, [&](auto& x) {
        x.setNodeId2(docs);
        x.setNumber2(1);
    });
    EXPECT_EQ(code(disabled), kSuccess);
    EXPECT_TRUE(a.eventually(
        [&] { return log.contains(spdlog::level::debug, "Backup is disabled: papers"); }));
    // A disabled backup stays active here, without a timer.
    EXPECT_EQ(activeBackups(a), (std::vector<std::string>{"papers"}));
    // MODIFY_BACKUP sets every field at once: the name back to "docs", the 03:00 schedule, the
    // original path, a start time in value3, a limit of 2 and status 0.
    auto modified = run(a, ActionType::MODIFY_BACKUP, [&](auto& x) {
        x.setNodeId2(docs);
        x.setText5("docs");
        x.setText3("0 0 3 * * *");
        x.setText7(folderPath());
        x.setValue3(later);
        x.setNumber1(2);
        x.setNumber2(0);
    });
    ASSERT_EQ(code(modified), kSuccess);
    EXPECT_EQ(modified->getNode()->getStime(), later);
    EXPECT_EQ(modified->getNode()->getMaxSnapshots(), 2);
    // A start time ahead: the first run is the first 03:00:00 from then.
    EXPECT_EQ(*run(a, ActionType::GET_NEXT_SNAPSHOTS_BY_SCHEDULE,
                   [&](auto& x) {
                       x.setText5("0 0 3 * * *");
                       x.setValue3(later);
                       x.setNumber1(1);
                   })
                   ->getIdList(),
              std::vector<std::int64_t>{later});

    // Deactivated, the backup stays in the cloud; activated again, it is scheduled again.
    EXPECT_EQ(code(run(a, ActionType::AUTHORIZE_BACKUP, [&](auto& x) { x.setNodeId2(docs); })),
              kSuccess);
    EXPECT_TRUE(activeBackups(a).empty());
    EXPECT_TRUE(run(a, ActionType::GET_NEXT_SNAPSHOTS, [](auto&) {})->getNodes()->empty());
    EXPECT_EQ(names(run(a, ActionType::GET_BACKUPS, [&](auto& x) { x.setNodeId2(laptopId); })),
              (std::vector<std::string>{"docs"}));
    // number1 = 1 activates it again. Given a device id instead of a backup id, the same call is
    // refused with kWrongParameters.
    EXPECT_EQ(code(run(a, ActionType::AUTHORIZE_BACKUP,
                       [&](auto& x) {
                           x.setNodeId2(docs);
                           x.setNumber1(1);
                       })),
              kSuccess);
    EXPECT_EQ(activeBackups(a), (std::vector<std::string>{"docs"}));
    EXPECT_EQ(code(run(a, ActionType::AUTHORIZE_BACKUP,
                       [&](auto& x) {
                           x.setNodeId2(laptopId);
                           x.setNumber1(1);
                       })),
              kWrongParameters);

    // The second manager: the backup with every change, not active there until authorised,
    // and not authorisable for a device that is not selected there.
    ASSERT_TRUE(caughtUp(b));
    // b has no device selected, so authorising there is forbidden.
    EXPECT_EQ(code(run(b, ActionType::AUTHORIZE_BACKUP,
                       [&](auto& x) {
                           x.setNodeId2(docs);
                           x.setNumber1(1);
                       })),
              kForbidden);
    // Selecting the laptop on b lists the backup with every change a made: the cron, path, start
    // time, limit and status.
    auto there = run(b, ActionType::SELECT_DEVICE, [&](auto& x) { x.setNodeId2(laptopId); });
    ASSERT_EQ(code(there), kSuccess);
    ASSERT_EQ(names(there), (std::vector<std::string>{"docs"}));
    const auto& seen = *there->getNodes()->front();
    EXPECT_STREQ(seen.getCron(), "0 0 3 * * *");
    EXPECT_EQ(std::string(seen.getLpath()), folderPath());
    EXPECT_EQ(seen.getStime(), later);
    EXPECT_EQ(seen.getMaxSnapshots(), 2);
    EXPECT_EQ(seen.getStatus(), 0);
    EXPECT_TRUE(activeBackups(b).empty());
    EXPECT_EQ(code(run(b, ActionType::AUTHORIZE_BACKUP,
                       [&](auto& x) {
                           x.setNodeId2(docs);
                           x.setNumber1(1);
                       })),
              kSuccess);
    EXPECT_EQ(activeBackups(b), (std::vector<std::string>{"docs"}));

    // Deleted, the backup is gone everywhere and stops being scheduled.
    auto deleted = run(a, ActionType::DELETE_BACKUP, [&](auto& x) { x.setNodeId2(docs); });
    EXPECT_EQ(code(deleted), kSuccess);
    EXPECT_EQ(nodeId(deleted), docs);
    EXPECT_TRUE(activeBackups(a).empty());
    EXPECT_EQ(code(run(a, ActionType::GET_BACKUP, [&](auto& x) { x.setNodeId2(docs); })),
              kNotFound);
    // A second delete finds nothing, and a device id is refused by DELETE_BACKUP.
    EXPECT_EQ(code(run(a, ActionType::DELETE_BACKUP, [&](auto& x) { x.setNodeId2(docs); })),
              kNotFound);
    EXPECT_EQ(code(run(a, ActionType::DELETE_BACKUP, [&](auto& x) { x.setNodeId2(laptopId); })),
              kForbidden);
    ASSERT_TRUE(caughtUp(b));
    // b drops the backup from its active set only after replaying the deletion, so this is polled.
    EXPECT_TRUE(polled([&] { return activeBackups(b).empty(); }));
    EXPECT_TRUE(
        names(run(b, ActionType::GET_BACKUPS, [&](auto& x) { x.setNodeId2(laptopId); })).empty());
}

TEST_F(DeviceBackupActionsTest, ADeactivatedBackupStopsRunningAndAPendingOneRunsAtOnce) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    start(a);
    start(b);
    ASSERT_EQ(code(registerDevice(a, "laptop")), kSuccess);
    // "* * * * * *" fires every second, so two started runs arrive quickly.
    auto tick = createBackup(a, "tick", "* * * * * *", folderPath());
    ASSERT_EQ(code(tick), kSuccess);
    ASSERT_TRUE(polled([&] { return started("tick") >= 2; }));
    EXPECT_EQ(
        code(run(a, ActionType::AUTHORIZE_BACKUP, [&](auto& x) { x.setNodeId2(nodeId(tick)); })),
        kSuccess);
    // Over 2.5 seconds, an every-second schedule would have started more runs if the backup were
    // still scheduled.
    const std::size_t runs = started("tick");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(started("tick"), runs) << "a deactivated backup ran again";

    // Pending: one run at once, then the cleared status is stored in the cloud.
    auto once = createBackup(a, "once", "0 0 3 * * *", folderPath(), 0, 2);
    ASSERT_EQ(code(once), kSuccess);
    ASSERT_TRUE(polled([&] { return started("once") == 1; }));
    ASSERT_TRUE(caughtUp(b));
    // b eventually reads status 0, showing that the cleared status reached the cloud.
    EXPECT_TRUE(polled([&] {
        auto seen = run(b, ActionType::GET_BACKUP, [&](auto& x) { x.setNodeId2(nodeId(once)); });
        return seen->getNode() && seen->getNode()->getStatus() == 0;
    }));
    // After a further 1.2 seconds no second run has started, because the next 03:00:00 is not due.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(started("once"), 1u);
}

TEST_F(DeviceBackupActionsTest, BackupInputChecksEndWithWrongParameters) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    struct Case {
        const char* name;
        ActionType type;
        Fill fill;
    };
    // Each case omits or breaks one parameter. The expected code is kWrongParameters even where
    // node id 5 is given, so these checks come before any lookup of the node.
    const Case cases[] = {
        {"create without a path", ActionType::CREATE_BACKUP,
         [](auto& x) {
             x.setText5("n");
             x.setText3("0 0 3 * * *");
         }},
        {"modify without an id", ActionType::MODIFY_BACKUP,
         [](auto& x) {
             x.setText5("n");
             x.setText3("0 0 3 * * *");
             x.setText7("/");
         }},
        {"rename without a name", ActionType::RENAME_BACKUP, [](auto& x) { x.setNodeId2(5); }},
        {"schedule that does not parse", ActionType::CHANGE_BACKUP_SCHEDULE,
         [](auto& x) {
             x.setNodeId2(5);
             x.setText5("60 * * * * *");
         }},
        {"path without a path", ActionType::CHANGE_BACKUP_PATH, [](auto& x) { x.setNodeId2(5); }},
        {"status without an id", ActionType::CHANGE_BACKUP_STATUS, [](auto&) {}},
        {"delete without an id", ActionType::DELETE_BACKUP, [](auto&) {}},
        {"authorize without an id", ActionType::AUTHORIZE_BACKUP, [](auto&) {}},
        {"get without anything", ActionType::GET_BACKUP, [](auto&) {}},
        {"snapshots without an id", ActionType::GET_SNAPSHOTS, [](auto&) {}},
        {"next by device without an id", ActionType::GET_NEXT_SNAPSHOTS_BY_DEVICE, [](auto&) {}},
        {"next by backup without a count", ActionType::GET_NEXT_SNAPSHOTS_BY_BACKUP,
         [](auto& x) { x.setNodeId2(5); }},
        {"next by schedule without a cron", ActionType::GET_NEXT_SNAPSHOTS_BY_SCHEDULE,
         [](auto& x) { x.setNumber1(1); }},
        {"last by device without an id", ActionType::GET_LAST_SNAPSHOTS_BY_DEVICE, [](auto&) {}},
        {"last by backup without a count", ActionType::GET_LAST_SNAPSHOTS_BY_BACKUP,
         [](auto& x) { x.setNodeId2(5); }},
        // A snapshot limit is kept in 16 bits.
        {"create with a negative limit", ActionType::CREATE_BACKUP,
         [](auto& x) {
             x.setText5("n");
             x.setText3("0 0 3 * * *");
             x.setText7("/");
             x.setNumber1(-1);
         }},
        {"modify with a limit of 65536", ActionType::MODIFY_BACKUP,
         [](auto& x) {
             x.setNodeId2(5);
             x.setText5("n");
             x.setText3("0 0 3 * * *");
             x.setText7("/");
             x.setNumber1(65536);
         }},
        // Every time is a search on the SDK loop.
        {"next by backup, too many", ActionType::GET_NEXT_SNAPSHOTS_BY_BACKUP,
         [](auto& x) {
             x.setNodeId2(5);
             x.setNumber1(BackupManager::kMostNextSnapshots + 1);
         }},
        {"next by schedule, too many", ActionType::GET_NEXT_SNAPSHOTS_BY_SCHEDULE,
         [](auto& x) {
             x.setText5("* * * * * *");
             x.setNumber1(0x7fffffff);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(run(a, c.type, c.fill)), kWrongParameters);
    }
    // At the limit, an every-second schedule returns exactly kMostNextSnapshots times.
    EXPECT_EQ(timesOf(a, "* * * * * *", BackupManager::kMostNextSnapshots).size(),
              static_cast<std::size_t>(BackupManager::kMostNextSnapshots));
}

// A start time far ahead is waited for in bounded steps: no timer whose milliseconds overflow
// (and so fire at once, over and over).
TEST_F(DeviceBackupActionsTest, AStartFarAheadIsWaitedForInBoundedSteps) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    ASSERT_EQ(code(registerDevice(a, "laptop")), kSuccess);
    // The start time is passed in value3 and lies so far ahead that the timer is capped at
    // kLongestTimerSeconds instead.
    const std::int64_t farAhead = 10'000'000'000'000'000;
    auto far = run(a, ActionType::CREATE_BACKUP, [&](auto& x) {
        x.setText5("far");
        x.setText3("* * * * * *");
        x.setText7(folderPath());
        x.setValue3(farAhead);
    });
    ASSERT_EQ(code(far), kSuccess);
    // The log shows the capped timer length, kLongestTimerSeconds, rather than the full wait to
    // the start time.
    EXPECT_TRUE(log.contains(spdlog::level::debug,
                             "New timer started for backup: far (" +
                                 std::to_string(BackupManager::kLongestTimerSeconds) + " seconds)"));
    // A timer armed for no time at all fires before the loop gets to the next action.
    EXPECT_EQ(activeBackups(a), (std::vector<std::string>{"far"}));
    // No snapshot has started: the backup is active but is still waiting for its start.
    EXPECT_EQ(started("far"), 0u);
}

}  // namespace
}  // namespace velmora::test
