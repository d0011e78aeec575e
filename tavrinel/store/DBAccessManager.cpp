/*
 * Builds SQL statements as text from column descriptors and optional where and order-by fragments.
 * Values pass through the apostrophe doubling of appendEscaped, while table names, column names,
 * types and fragments are pasted in unchanged and must already be valid SQL. Nothing here runs a
 * statement or touches the error fields; that is left to the derived executor.
 */
#include "tavrinel/store/DBAccessManager.h"

namespace tavrinel {

namespace {

// Doubling is how SQL writes an apostrophe inside a literal: O'Brien becomes O''Brien. The
// surrounding apostrophes are the caller's part.
void appendEscaped(std::string& out, const std::string& value) {
    for (char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + string + "'" when optimising.
std::string quoted(const std::string& value) {
    std::string text;
    text.reserve(value.size() + 2);
    text += '\'';
    appendEscaped(text, value);
    text += '\'';
    return text;
}

// Only a null pointer drops the clause. An empty string still writes the keyword, so a caller
// without a condition must pass null. The keyword brings its own blanks on both sides.
void appendClause(std::string& sql, const char* keyword, const char* fragment) {
    if (fragment == nullptr) return;
    sql += keyword;
    sql += fragment;
}

}  // namespace

bool DBAccessManager::createTable(const std::string&, const DBColManager*, int) {
    return true;
}

std::string DBAccessManager::escapeValue(const DBColManager& column) {
    std::string escaped;
    escaped.reserve(column.value.size() + 2);
    appendEscaped(escaped, column.value);
    return escaped;
}

std::string DBAccessManager::makeColumnDef(const DBColManager& column) {
    std::string def = column.name + " " + column.type;
    if (column.primaryKey) def += " primary key";
    return def;
}

std::string DBAccessManager::quoteText(const std::string& value) {
    return quoted(value);
}

std::string DBAccessManager::equalsFragment(const std::string& column, const std::string& value) {
    return column + "=" + quoteText(value);
}

// An unquoted column is written bare, which suits numbers; its value must not be empty, or the
// statement gets a gap where the value belongs.
std::string DBAccessManager::valueText(const DBColManager& column) {
    return column.quoted ? quoted(column.value) : escapeValue(column);
}

// Needs at least one column, as SQLite rejects an empty column list. An existing table is left as
// it is, even when its columns differ from these.
std::string DBAccessManager::makeCreateTableSql(const std::string& table,
                                                const DBColManager* columns, int count) const {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (";
    for (int i = 0; i < count; ++i) {
        if (i > 0) sql += ", ";
        sql += makeColumnDef(columns[i]);
    }
    sql += ");";
    return sql;
}

std::string DBAccessManager::makeInsertSql(const std::string& table, const DBColManager* columns,
                                           int count) const {
    std::string names;
    std::string values;
    // Names and values grow in the same pass, so they stay paired by position. A quoted Name of
    // O'Brien and an unquoted Age of 5 give (Name, Age) values ('O''Brien', 5).
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            names += ", ";
            values += ", ";
        }
        names += columns[i].name;
        values += valueText(columns[i]);
    }
    return "insert into " + table + "(" + names + ") values (" + values + ");";
}

// With a null where the update reaches every row of the table. The count must be at least 1, or
// the set list is empty.
std::string DBAccessManager::makeUpdateSql(const std::string& table, const DBColManager* columns,
                                           int count, const char* where) const {
    std::string sql = "update " + table + " set ";
    for (int i = 0; i < count; ++i) {
        if (i > 0) sql += ", ";
        sql += columns[i].name + "=" + valueText(columns[i]);
    }
    appendClause(sql, " where ", where);
    sql += ";";
    return sql;
}

std::string DBAccessManager::makeSelectSql(const std::string& table, const DBColManager* columns,
                                           int count, const char* where,
                                           const char* orderBy) const {
    std::string sql = "select ";
    for (int i = 0; i < count; ++i) {
        if (i > 0) sql += ", ";
        sql += columns[i].name;
    }
    // "select " already ends in a blank, so another one is needed only after a column list.
    if (count > 0) sql += " ";
    sql += "from " + table;
    appendClause(sql, " where ", where);
    appendClause(sql, " order by ", orderBy);
    sql += ";";
    return sql;
}

std::string DBAccessManager::makeSelectFileNameUploadTimeSql(const std::string& table,
                                                             const char* where) const {
    std::string sql = "select FileName,UploadTime from " + table;
    appendClause(sql, " where ", where);
    return sql + ";";
}

std::string DBAccessManager::makeSelectFileNameSql(const std::string& table,
                                                   const char* where) const {
    // The order of these columns matters to code that reads a result by position:
    // pruneUploadedRecords takes the path from 0, the study from 1 and the source from 2.
    std::string sql = "select FileName, StudyUID, FileSource from " + table;
    appendClause(sql, " where ", where);
    return sql + ";";
}

std::string DBAccessManager::makeSelectUploadTimeSql(const std::string& table,
                                                     const char* where) const {
    std::string sql = "select UploadTime from " + table;
    appendClause(sql, " where ", where);
    return sql + ";";
}

std::string DBAccessManager::makeDeleteSql(const std::string& table, const char* where) const {
    std::string sql = "delete from " + table;
    appendClause(sql, " where ", where);
    return sql + ";";
}

}  // namespace tavrinel
