#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavrinel::testing {

// Records the text of every statement a connection runs, bound values written in as SQL
// literals (so a prepared insert reads like the literal statement it stands for).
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
    static int Trace(unsigned, void* context, void* statement, void*) {
        auto* self = static_cast<StatementLog*>(context);
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_statements.emplace_back(expanded != nullptr ? expanded : "<no text>");
        sqlite3_free(expanded);
        return 0;
    }

    sqlite3* m_db;
    std::mutex m_mutex;
    std::vector<std::string> m_statements;
};

}  // namespace tavrinel::testing
