/*
 * Checks the exact SQL text that DBAccessManager builds from column descriptions and ready-made
 * clauses. No database is opened: a small subclass fills in the database operations with stubs so
 * that the text functions can be called on an object. Two helpers make the columns, one with a
 * value for inserts and updates, the other with a type for table definitions. The results are
 * compared as whole strings, so spacing, commas and the closing semicolon are part of what is
 * fixed here.
 */
#include "tavrinel/store/DBAccessManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrinel {
namespace {

// The builders are non-virtual-pure text functions; a concrete stand-in gives access to them.
class Builders : public DBAccessManager {
public:
    // The overrides are there only so that the class can be instantiated. They return false or do
    // nothing, and no test calls them.
    bool open(const std::string&) override { return false; }
    bool executeCountSql(const std::string&) override { return false; }
    void close() override {}
    bool executeInsert(const std::string&, const DBColManager*, int) override { return false; }
    bool executeSql(const std::string&) override { return false; }
    bool executeUpdateSql(const std::string&) override { return false; }
    bool executeDeleteSql(const std::string&) override { return false; }
    bool executeSelectFileNameUploadTime(const std::string&, const char*, char***, int*,
                                         int*) override {
        return false;
    }
    bool executeUpdate(const std::string&, const DBColManager*, int, const char*) override {
        return false;
    }
    bool executeSelectFileName(const std::string&, const char*, char***, int*, int*) override {
        return false;
    }
    bool executeSelectUploadTime(const std::string&, const char*, char***, int*, int*) override {
        return false;
    }
};

// Makes a column for statements that carry values. The type stays empty, since only table
// definitions use it.
DBColManager column(std::string name, std::string value = "", bool quoted = true) {
    DBColManager c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.quoted = quoted;
    return c;
}

// Makes a column for table definitions; its value stays empty.
DBColManager typed(std::string name, std::string type, bool primaryKey = false) {
    DBColManager c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.primaryKey = primaryKey;
    return c;
}

TEST(DBColManager, defaults_are_empty_and_quoted) {
    DBColManager c;
    EXPECT_TRUE(c.name.empty());
    EXPECT_TRUE(c.type.empty());
    EXPECT_TRUE(c.value.empty());
    EXPECT_FALSE(c.primaryKey);
    // Quoting is on unless a caller turns it off, so a column filled in without further thought
    // puts its value between apostrophes.
    EXPECT_TRUE(c.quoted);
}

TEST(Builders, escapeValue_doubles_apostrophes_only) {
    struct Case {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"O'Brien", "O''Brien"},
        {"''", "''''"},
        {"", ""},
        {"plain", "plain"},
        {"a;b -- %_\"\\\n\xe5\xbc\xa0", "a;b -- %_\"\\\n\xe5\xbc\xa0"},
    };
    // In an SQL text literal only the apostrophe needs doubling. Two of them become four, while
    // semicolons, dashes, wildcards, double quotes, backslashes, line breaks and UTF-8 bytes in
    // the last case pass unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DBAccessManager::escapeValue(column("x", c.value)), c.escaped);
    }
}

TEST(Builders, column_definitions) {
    // The primary key clause follows the type, separated by a space; a column that is no key ends
    // right after its type.
    EXPECT_EQ(DBAccessManager::makeColumnDef(typed("FileName", "text(2000)", true)),
              "FileName text(2000) primary key");
    EXPECT_EQ(DBAccessManager::makeColumnDef(typed("UploadFlag", "integer")), "UploadFlag integer");
}

TEST(Builders, statement_shapes) {
    Builders b;
    const std::vector<DBColManager> series = {typed("SeriesUID", "text(100)"),
                                              typed("StudyUID", "text(100)"),
                                              typed("CreateTime", "text(14)")};
    // Two columns are available, but the count passed to a builder decides how many are used: with
    // a count of 1 the select names only A.
    const std::vector<DBColManager> ab = {column("A", "1"), column("B", "O'Brien")};
    // Turning quoting off removes the surrounding apostrophes but not the escaping, so x'y appears
    // as x''y in the insert.
    const std::vector<DBColManager> bare = {column("A", "x'y", false), column("B", "2", false)};
    const std::vector<DBColManager> flag = {column("UploadFlag", "1")};
    // A condition goes into the statement exactly as given, so the values in it must already be
    // quoted. A null pointer leaves the clause out, which makes an update or a delete apply to
    // every row of the table.
    const char* where = "StudyUID='1.2' and SeriesUID='1.2.3' and SOPUID='1.2.3.4'";

    // The statements are built while the array is being filled, before the loop starts. Each is
    // kept as a std::string, so it stays valid until it is compared.
    struct Case {
        const char* what;
        std::string sql;
        const char* expected;
    } cases[] = {
        {"create series table", b.makeCreateTableSql("SeriesInfo", series.data(), 3),
         "CREATE TABLE IF NOT EXISTS SeriesInfo (SeriesUID text(100), StudyUID text(100), "
         "CreateTime text(14));"},
        {"insert quotes and escapes", b.makeInsertSql("T", ab.data(), 2),
         "insert into T(A, B) values ('1', 'O''Brien');"},
        {"insert unquoted still escapes", b.makeInsertSql("T", bare.data(), 2),
         "insert into T(A, B) values (x''y, 2);"},
        {"update with where", b.makeUpdateSql("FilesInfo", flag.data(), 1, where),
         "update FilesInfo set UploadFlag='1' where StudyUID='1.2' and SeriesUID='1.2.3' and "
         "SOPUID='1.2.3.4';"},
        {"update without where", b.makeUpdateSql("T", ab.data(), 2, nullptr),
         "update T set A='1', B='O''Brien';"},
        {"select no clauses", b.makeSelectSql("T", ab.data(), 2, nullptr, nullptr),
         "select A, B from T;"},
        {"select with both clauses", b.makeSelectSql("T", ab.data(), 1, "A='1'", "B desc"),
         "select A from T where A='1' order by B desc;"},
        {"select order only", b.makeSelectSql("T", ab.data(), 1, nullptr, "B"),
         "select A from T order by B;"},
        {"select no columns", b.makeSelectSql("T", nullptr, 0, nullptr, nullptr), "select from T;"},
        {"file name and upload time",
         b.makeSelectFileNameUploadTimeSql("TransferFilesInfo", "IsUploaded='1'"),
         "select FileName,UploadTime from TransferFilesInfo where IsUploaded='1';"},
        {"file name", b.makeSelectFileNameSql("FilesInfo", "UploadFlag='1'"),
         "select FileName, StudyUID, FileSource from FilesInfo where UploadFlag='1';"},
        {"file name without where", b.makeSelectFileNameSql("FilesInfo", nullptr),
         "select FileName, StudyUID, FileSource from FilesInfo;"},
        {"upload time", b.makeSelectUploadTimeSql("StudiesInfo", "UID='1'"),
         "select UploadTime from StudiesInfo where UID='1';"},
        {"delete with where", b.makeDeleteSql("FilesInfo", "StudyUID='1'"),
         "delete from FilesInfo where StudyUID='1';"},
        {"delete everything", b.makeDeleteSql("FilesInfo", nullptr), "delete from FilesInfo;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.sql, c.expected);
    }
}

// These helpers turn outside values into the conditions used above. Doubling the apostrophes keeps
// a path such as the second one a single literal, so the semicolon and dashes in it remain data.
TEST(Builders, where_fragments_quote_outside_values) {
    EXPECT_EQ(DBAccessManager::equalsFragment("UID", "1.2.3"), "UID='1.2.3'");
    EXPECT_EQ(DBAccessManager::equalsFragment("FileName", "/data/O'Brien's;--.dcm"),
              "FileName='/data/O''Brien''s;--.dcm'");
    EXPECT_EQ(DBAccessManager::quoteText(""), "''");
}

}  // namespace
}  // namespace tavrinel
