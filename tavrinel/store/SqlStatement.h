#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string>

namespace tavrinel {

// A prepared statement with its values bound, finalized at scope end; or one its owner keeps
// prepared, reset at scope end for the next use.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, const char* sql, std::initializer_list<std::string> values) {
        if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
            return;
        }
        Bind(values);
    }
    // `kept` may be null (it could not be prepared): the statement is then not ok.
    SqlStatement(sqlite3_stmt* kept, std::initializer_list<std::string> values)
        : m_statement(kept), m_kept(true) {
        if (m_statement != nullptr) Bind(values);
    }
    ~SqlStatement() {
        if (!m_kept) {
            sqlite3_finalize(m_statement);
        } else if (m_statement != nullptr) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool ok() const { return m_statement != nullptr; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_statement != nullptr ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        return text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    int Int(int column) const { return sqlite3_column_int(m_statement, column); }

private:
    void Bind(std::initializer_list<std::string> values) {
        int index = 1;
        for (const std::string& value : values) {
            sqlite3_bind_text(m_statement, index++, value.c_str(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
    }

    sqlite3_stmt* m_statement = nullptr;
    bool m_kept = false;
};

// 1 when `table` has `column`, 0 when it has not, -1 when the database cannot tell.
inline int TableHasColumn(sqlite3* db, const std::string& table, const std::string& column) {
    SqlStatement present(db, "select count(*) from pragma_table_info(?) where name=?;",
                         {table, column});
    if (present.Step() != SQLITE_ROW) return -1;
    return present.Int(0) > 0 ? 1 : 0;
}

}  // namespace tavrinel
