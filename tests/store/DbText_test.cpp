#include <gtest/gtest.h>

#include <filesystem>

#include "DBManagerFixture.h"
#include "halvane/StrUtility.h"

namespace tavrinel {
namespace {

using testing::QueryOne;

// The in-memory charset chosen for the test, put back afterwards.
class AnsiCharsetScope {
public:
    explicit AnsiCharsetScope(const std::string& charset) { CStrUtility::SetAnsiCharset(charset); }
    ~AnsiCharsetScope() { CStrUtility::SetAnsiCharset(""); }
    AnsiCharsetScope(const AnsiCharsetScope&) = delete;
    AnsiCharsetScope& operator=(const AnsiCharsetScope&) = delete;
};

// On a GBK machine the database still holds UTF-8, and paths read back for the file system are
// GBK again.
using TextBorderTest = testing::DBManagerTest;

TEST_F(TextBorderTest, gbk_paths_are_stored_as_utf8_and_cleaned_as_gbk) {
    AnsiCharsetScope gbk("GBK");
    const std::string gbkName = "\xd5\xc5\xc8\xfd.dcm";           // 张三.dcm in GBK
    const std::string utf8Name = "\xe5\xbc\xa0\xe4\xb8\x89.dcm";  // the same in UTF-8
    const std::string file = folder.dir() + gbkName;
    testing::WriteFile(file, "DICM");

    ASSERT_TRUE(manager->insertTransferFileInfo(file, "20240101", "", "", "0"));
    ASSERT_TRUE(manager->updateTransferFileUploaded(file, "20240101", "1"));
    EXPECT_EQ(QueryOne(path, "select FileName from TransferFilesInfo;"), folder.dir() + utf8Name);

    now = "20240201000000";
    ASSERT_TRUE(manager->cleanTransferredFiles(7));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(count("TransferFilesInfo"), "0");
}

TEST_F(TextBorderTest, an_unusable_code_page_fails_statements_instead_of_running_nothing) {
    AnsiCharsetScope broken("NO-SUCH-CHARSET");
    EXPECT_FALSE(manager->insertTransferFileInfo("/a.dcm", "20240101", "", "", "0"));
    EXPECT_EQ(manager->lastErrorCode, SQLITE_ERROR);
    EXPECT_EQ(manager->lastErrorText, "Error in conversion.");
    EXPECT_FALSE(manager->deleteFileRow("/a.dcm"));
}

}  // namespace
}  // namespace tavrinel
