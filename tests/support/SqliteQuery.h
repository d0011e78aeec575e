#pragma once

// Reads and changes a SQLite file on a connection of the test's own, beside the code under test.
// Link SQLite::SQLite3 (tavrinel_store brings it).

#include <sqlite3.h>

#include <string>

namespace tavrinel::testing {

// One value from a query on a separate connection; empty when there is no row.
inline std::string QueryValue(const std::string& databasePath, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open(databasePath.c_str(), &db) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int columns, char** values, char**) {
                if (columns > 0 && values[0] != nullptr)
                    *static_cast<std::string*>(out) = values[0];
                return 0;
            },
            &value, nullptr);
    }
    sqlite3_close(db);
    return value;
}

// Runs a statement on a separate connection (breaking and mending tables in tests).
inline bool ExecSql(const std::string& databasePath, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(databasePath.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace tavrinel::testing
