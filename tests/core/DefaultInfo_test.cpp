/*
 * Checks how server addresses are read from an XML file that lists servers by city and names the
 * selected one. Two helpers build the documents as text, and each case is written to a temporary
 * directory and read back through ReadDefaultInfo. The first test covers the choice and merging of
 * servers and broken content, the second covers paths that must not be read as a normal file.
 * Failure has no separate signal: it shows as four empty addresses.
 */
#include "tavrinel/core/DefaultInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Server(const std::string& city, const std::string& host) {
    return "<Server City=\"" + city + "\"><WebLoginURL>https://" + host +
           "/login</WebLoginURL><RegisterURL>https://" + host +
           "/register</RegisterURL><RetrievalPWDURL>https://" + host +
           "/pwd</RetrievalPWDURL><VersionManageURL>https://" + host +
           "/version</VersionManageURL></Server>";
}

std::string Document(const std::string& selected, const std::string& servers) {
    return "<?xml version=\"1.0\"?><DefaultInfo><CityList Selected=\"" + selected + "\">" +
           servers + "</CityList></DefaultInfo>";
}

// Matches are merged address by address, not replaced whole: with a1 followed by an a3 entry that
// has only a login, the login comes from a3 and the other three stay at a1. The malformed row is
// cut at 120 characters, just after the complete login element ends at 116, and still expects
// nothing, so no partial result may leak out.
TEST(DefaultInfo, Addresses_of_the_selected_city_later_matches_winning) {
    struct Case {
        const char* name;
        std::string xml;
        std::string login, reg, pwd, version;
    } cases[] = {
        {"selected city", Document("B", Server("A", "a") + Server("B", "b")), "https://b/login",
         "https://b/register", "https://b/pwd", "https://b/version"},
        {"two matches: the later wins", Document("A", Server("A", "a1") + Server("A", "a2")),
         "https://a2/login", "https://a2/register", "https://a2/pwd", "https://a2/version"},
        {"later match without an element keeps the earlier one",
         Document("A", Server("A", "a1") +
                           "<Server City=\"A\"><Other>x</Other><WebLoginURL>https://a3/login"
                           "</WebLoginURL></Server>"),
         "https://a3/login", "https://a1/register", "https://a1/pwd", "https://a1/version"},
        {"no element carries the city", Document("C", Server("A", "a")), "", "", "", ""},
        {"selection without attribute", "<D><CityList>" + Server("A", "a") + "</CityList></D>", "",
         "", "", ""},
        {"empty element text", Document("A", "<Server City=\"A\"><WebLoginURL/></Server>"), "", "",
         "", ""},
        {"root without children", "<DefaultInfo/>", "", "", "", ""},
        {"malformed", Document("A", Server("A", "a")).substr(0, 120), "", "", "", ""},
        {"empty file", "", "", "", "", ""},
        {"not xml", "\x01\x02 binary \xFF", "", "", "", ""},
    };
    tavrinel::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.dir() + "DefaultInfo.xml";
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // the read. All rows share one path, hence the truncation.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.xml;
        const tavrinel::DefaultServerAddresses got = tavrinel::ReadDefaultInfo(path);
        EXPECT_EQ(got.webLoginUrl, c.login);
        EXPECT_EQ(got.registerUrl, c.reg);
        EXPECT_EQ(got.retrievalPwdUrl, c.pwd);
        EXPECT_EQ(got.versionManageUrl, c.version);
    }
}

TEST(DefaultInfo, Missing_huge_or_special_files_give_empty_addresses) {
    tavrinel::testing::TempDir dir;
    const std::string huge = dir.dir() + "huge.xml";
    {
        // The inner scope closes the stream before the file is read. The padding alone equals the
        // limit, and the 60 characters before and 25 after it take the file past it.
        std::ofstream out(huge);
        out << Document("A", Server("A", "a")).substr(0, 60);
        out << std::string(tavrinel::kMaxDefaultInfoSize, ' ');
        out << "</CityList></DefaultInfo>";
    }
    const std::string fifo = dir.dir() + "fifo.xml";
    // A failed mkfifo would leave just another missing path, so the test stops here. Nothing ever
    // writes to the pipe, so a plain blocking open for reading would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.dir() + "missing.xml", huge, fifo, dir.dir()}) {
        SCOPED_TRACE(path);
        const tavrinel::DefaultServerAddresses got = tavrinel::ReadDefaultInfo(path);
        // The joined text is empty only if all four addresses are.
        EXPECT_EQ(got.webLoginUrl + got.registerUrl + got.retrievalPwdUrl + got.versionManageUrl,
                  "");
    }
}

}  // namespace
