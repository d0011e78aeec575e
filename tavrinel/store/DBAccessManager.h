#pragma once

#include <sqlite3.h>

#include <string>

namespace tavrinel {

// One column of one statement. Callers fill a contiguous array of these and pass it with its
// element count; the builders only read it.
class DBColManager {
public:
    virtual ~DBColManager() = default;

    std::string name;  // column name as written into the statement
    std::string type;  // type text for CREATE TABLE, e.g. "text(100)" or "integer"
    bool primaryKey = false;
    std::string value;   // value for INSERT and UPDATE, always held as text
    bool quoted = true;  // wrap the value in single quotes
};

// The statement builders (pure text, stateless, any thread) and the executor interface that
// SqliteManager implements. A where or order-by fragment is appended as given: the caller
// escapes any value inside it (see quoteText).
class DBAccessManager {
public:
    virtual ~DBAccessManager() = default;

    // Base implementation does nothing and succeeds.
    virtual bool createTable(const std::string& table, const DBColManager* columns, int count);

    virtual bool open(const std::string& path) = 0;
    virtual bool executeCountSql(const std::string& sql) = 0;
    virtual void close() = 0;
    virtual bool executeInsert(const std::string& table, const DBColManager* columns,
                               int count) = 0;
    virtual bool executeSql(const std::string& sql) = 0;
    virtual bool executeUpdateSql(const std::string& sql) = 0;
    virtual bool executeDeleteSql(const std::string& sql) = 0;
    virtual bool executeSelectFileNameUploadTime(const std::string& table, const char* where,
                                                 char*** result, int* rows, int* columns) = 0;
    virtual bool executeUpdate(const std::string& table, const DBColManager* columns, int count,
                               const char* where) = 0;
    virtual bool executeSelectFileName(const std::string& table, const char* where, char*** result,
                                       int* rows, int* columns) = 0;
    virtual bool executeSelectUploadTime(const std::string& table, const char* where,
                                         char*** result, int* rows, int* columns) = 0;

    // Every builder returns a complete statement ending in ";". A null fragment leaves its
    // clause out; makeDeleteSql without a where deletes every row.
    virtual std::string makeCreateTableSql(const std::string& table, const DBColManager* columns,
                                           int count) const;
    virtual std::string makeInsertSql(const std::string& table, const DBColManager* columns,
                                      int count) const;
    virtual std::string makeUpdateSql(const std::string& table, const DBColManager* columns,
                                      int count, const char* where) const;
    virtual std::string makeSelectSql(const std::string& table, const DBColManager* columns,
                                      int count, const char* where, const char* orderBy) const;
    virtual std::string makeSelectFileNameUploadTimeSql(const std::string& table,
                                                        const char* where) const;
    virtual std::string makeSelectFileNameSql(const std::string& table, const char* where) const;
    virtual std::string makeSelectUploadTimeSql(const std::string& table, const char* where) const;
    virtual std::string makeDeleteSql(const std::string& table, const char* where) const;

    // The column's value with every apostrophe doubled; nothing else changes.
    static std::string escapeValue(const DBColManager& column);
    // "name type", plus " primary key" for a key column.
    static std::string makeColumnDef(const DBColManager& column);
    // A text literal for a where fragment: the value escaped and put between apostrophes.
    static std::string quoteText(const std::string& value);
    // "column='value'" with the value escaped, the shape every where fragment of the store has.
    static std::string equalsFragment(const std::string& column, const std::string& value);

    // SQLite result code of the last failed call, or -1 when the database was not open.
    int lastErrorCode = 0;
    // Text of the last failure for the operations that set one, else unchanged.
    std::string lastErrorText;

private:
    static std::string valueText(const DBColManager& column);
};

}  // namespace tavrinel
