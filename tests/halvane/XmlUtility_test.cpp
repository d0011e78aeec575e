/*
 * Checks the text CXmlUtility produces and accepts: entity escaping in two notations, writing one
 * element with ToXml, and reading elements back with FromXml and its typed forms. The exact
 * wording of the std::invalid_argument messages is part of what is checked. The tests share no
 * state, and the table-driven ones use SCOPED_TRACE to name the failing row.
 */
#include "halvane/XmlUtility.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct EntityCase {
    const char* input;
    const char* expected;
};

TEST(XmlUtility, Base_entities_escape_each_special_character_once) {
    const EntityCase cases[] = {
        {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
        {"\"q\">", "&quot;q&quot;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string escaped = CXmlUtility::XmlConvertToBaseEntity(c.input);
        EXPECT_EQ(escaped, c.expected);
        // Both directions must undo each other: "&amp;" becomes "&amp;amp;" and then "&amp;"
        // again, which fails if the ampersands inserted by escaping are themselves escaped.
        EXPECT_EQ(CXmlUtility::XmlConvertFromBaseEntity(escaped), c.input);
    }
}

// "&amp;lt;" has to stop at "&lt;"; going on to "<" would decode the text twice. Unknown names and
// an entity without its semicolon pass through unchanged.
TEST(XmlUtility, Unescaping_never_rescans_inserted_text) {
    const EntityCase baseCases[] = {
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&unknown; &amp", "&unknown; &amp"},
    };
    for (const auto& c : baseCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(CXmlUtility::XmlConvertFromBaseEntity(c.input), c.expected);
    }
    const EntityCase hexCases[] = {
        {"&#60;x&#62;", "<x>"},
        {"&#38;#60;", "&#60;"},
        {"&#39;&#34;", "'\""},
    };
    for (const auto& c : hexCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(CXmlUtility::XmlConvertFromHexEntity(c.input), c.expected);
    }
    // The references carry decimal codes, so "<" with code 60 becomes "&#60;".
    EXPECT_EQ(CXmlUtility::XmlConvertToHexEntity("a<b & 'c\""), "a&#60;b &#38; &#39;c&#34;");
}

TEST(XmlUtility, ToXml_forms) {
    // The third argument appends "\r\n" and the fourth selects the short form, which applies to
    // empty content alone: "v" keeps both tags with the same flags.
    EXPECT_EQ(CXmlUtility::ToXml(std::string(), "id", 0, 1), "<id />");
    EXPECT_EQ(CXmlUtility::ToXml(std::string(), "id", 0, 0), "<id></id>");
    EXPECT_EQ(CXmlUtility::ToXml(std::string("v"), "id", 1, 1), "<id>v</id>\r\n");
    EXPECT_EQ(CXmlUtility::ToXml(std::string(), "id", 1, 1), "<id />\r\n");
    // Content goes in unescaped, so a caller that needs entities converts the text first.
    EXPECT_EQ(CXmlUtility::ToXml(std::string("a<b"), "t", 0, 1), "<t>a<b</t>");
    EXPECT_EQ(CXmlUtility::ToXml(-5, "n"), "<n>-5</n>");
    EXPECT_EQ(CXmlUtility::ToXml(4294967295u, "n"), "<n>4294967295</n>");
    EXPECT_EQ(CXmlUtility::ToXml('x', "c"), "<c>x</c>");
    EXPECT_EQ(CXmlUtility::ToXml('\0', "c"), "<c />");
}

TEST(XmlUtility, FromXml_takes_the_earliest_element) {
    // The content ends at the first closing tag without counting nesting, hence "<a>in" for the
    // nested row. Tag names are case-sensitive, and entities in the content stay encoded.
    const struct {
        const char* xml;
        const char* tag;
        const char* expected;
    } cases[] = {
        {"<a>1</a><a>2</a>", "a", "1"},
        {"<b/>", "b", ""},
        {"<b />", "b", ""},
        {"<b/><b>x</b>", "b", ""},
        {"<b>x</b><b/>", "b", "x"},
        {"<a><a>in</a></a>", "a", "<a>in"},
        {"<A>up</A><a>low</a>", "a", "low"},
        {"<a>&lt;</a>", "a", "&lt;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(CXmlUtility::FromXml(c.xml, c.tag), c.expected);
    }
}

TEST(XmlUtility, FromXml_throws_for_a_missing_tag_or_closing_tag) {
    const struct {
        const char* xml;
        const char* tag;
        const char* message;
    } cases[] = {
        {"<b>", "b", "tag \"b\" not exist in \"<b>\"."},
        {"<c>1</c>", "b", "tag \"b\" not exist in \"<c>1</c>\"."},
        {"", "b", "tag \"b\" not exist in \"\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        try {
            CXmlUtility::FromXml(c.xml, c.tag);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(XmlUtility, FromXml_all_appends_in_document_order) {
    std::vector<std::string> out{"before"};
    CXmlUtility::FromXml("<a>1</a><x/><a/><a>2</a><a />", "a", out);
    EXPECT_EQ(out, (std::vector<std::string>{"before", "1", "", "2", ""}));

    // Finding nothing is not an error in this form, unlike the form that returns one element.
    CXmlUtility::FromXml("nothing here", "a", out);
    EXPECT_EQ(out.size(), 5u);
}

TEST(XmlUtility, FromXml_all_restores_the_vector_when_a_closing_tag_is_missing) {
    std::vector<std::string> out{"kept"};
    try {
        CXmlUtility::FromXml("<a>1</a><a>2", "a", out);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "\"<a>1</a><a>2\" is invalid!");
    }
    // The first element, "1", was complete before the failure, yet must not stay in the vector.
    EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

TEST(XmlUtility, Typed_readers_convert_the_content) {
    EXPECT_EQ(CXmlUtility::FromXmlToInt("<n>-42</n>", "n"), -42);
    // Text without a number reads as 0, while a missing tag still throws.
    EXPECT_EQ(CXmlUtility::FromXmlToInt("<n>abc</n>", "n"), 0);
    EXPECT_EQ(CXmlUtility::FromXmlToUInt("<n>17</n>", "n"), 17u);
    EXPECT_EQ(CXmlUtility::FromXmlToChar("<c>xyz</c>", "c"), 'x');
    EXPECT_EQ(CXmlUtility::FromXmlToChar("<c/>", "c"), '\0');
    EXPECT_THROW(CXmlUtility::FromXmlToInt("<m>1</m>", "n"), std::invalid_argument);
    // The value written by ToXml reads back.
    EXPECT_EQ(CXmlUtility::FromXmlToInt(CXmlUtility::ToXml(-5, "n"), "n"), -5);
}

}  // namespace
