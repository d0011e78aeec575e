#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavrinel::testing {

// Records the text of every statement a connection runs, as SQLite received it.
class StatementLog {
public:
    explicit StatementLog(sqlite3* db) : m_db(db) {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementLog::Trace, this);
    }
    ~StatementLog() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> taken;
        taken.swap(m_statements);
        return taken;
    }

private:
    static int Trace(unsigned, void* context, void*, void* text) {
        auto* self = static_cast<StatementLog*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_statements.emplace_back(static_cast<const char*>(text));
        return 0;
    }

    sqlite3* m_db;
    std::mutex m_mutex;
    std::vector<std::string> m_statements;
};

}  // namespace tavrinel::testing
