#pragma once
#include "loop/loop.h"
#include "loop/module.h"

namespace velmora {

// The SQLite store of one database file. The API manager makes two: the cloud cache database
// and the transfer database.
//
// Threads: the work runs on the database loop, results are posted to the result loop. Owned
// by the API manager and deleted after both loops have stopped.
//
// So far the store only exists: its tables and statements come with the cache and transfer
// records that live in it.
class SQLiteDatabase final : public Module {
public:
    // Neither loop is owned; both must outlive the database.
    SQLiteDatabase(Loop* databaseLoop, Loop* resultLoop)
        : Module(databaseLoop), resultLoop_(resultLoop) {}

    Loop* getResultLoop() const { return resultLoop_; }

private:
    Loop* const resultLoop_;
};

}  // namespace velmora
