#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"

namespace tavrinel::testing {

// A temp folder with a Logs/ subfolder and an AppLog on it, so tests read back what was logged.
class LogFolder {
public:
    LogFolder() : m_log(m_dir.dir()) { std::filesystem::create_directories(m_dir.path() / "Logs"); }

    const AppLog& log() const { return m_log; }
    std::string dir() const { return m_dir.dir(); }
    std::string file(const std::string& name) const { return m_dir.dir() + name; }

    // The logged messages, time stamps cut off.
    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        std::ifstream in(m_log.logFilePath());
        std::string line;
        while (std::getline(in, line)) {
            const auto space = line.find("] ");
            lines.push_back(space == std::string::npos ? line : line.substr(space + 2));
        }
        return lines;
    }

private:
    TempDir m_dir;
    AppLog m_log;
};

// Rows of a query run on a separate connection, cells joined by '|' (null as "<null>").
inline std::vector<std::string> QueryRows(const std::string& dbPath, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"<open failed>"};
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("<prepare failed> ") + sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i > 0) row += "|";
                const auto* text = sqlite3_column_text(stmt, i);
                row += text == nullptr ? std::string("<null>")
                                       : std::string(reinterpret_cast<const char*>(text),
                                                     sqlite3_column_bytes(stmt, i));
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

inline std::string QueryOne(const std::string& dbPath, const std::string& sql) {
    auto rows = QueryRows(dbPath, sql);
    return rows.empty() ? std::string("<no row>") : rows.front();
}

// Values that break hand-built SQL or lose bytes on the way, each expected back unchanged.
inline std::vector<std::string> AwkwardValues() {
    return {"O'Brien",
            "''",
            "a;b; drop table FilesInfo;",
            "x' or '1'='1",
            "-- comment",
            "100% _done_",
            "line1\nline2\r\n",
            "\xe5\xbc\xa0\xe4\xb8\x89 M\xc3\xbcller",
            std::string(65536, 'Q') + "'"};
}

}  // namespace tavrinel::testing
