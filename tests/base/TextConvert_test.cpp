/*
 * Checks the conversions between narrow, wide and UTF-8 text with a Chinese name whose bytes are
 * known in both GBK and UTF-8. Some conversions take the charset as an argument, while the Ansi
 * and Oem ones use a process-wide setting, which one test changes and puts back. The last tests
 * cover malformed input and an unknown charset.
 */
#include "tavrinel/base/TextConvert.h"

#include <gtest/gtest.h>

#include "halvane/StrUtility.h"

namespace {

using tavrinel::NarrowToWide;
using tavrinel::WideToNarrow;

const std::string kGbkZhangSan = "\xD5\xC5\xC8\xFD";           // 张三 in GBK
const std::string kUtf8ZhangSan = "\xE5\xBC\xA0\xE4\xB8\x89";  // 张三 in UTF-8

TEST(TextConvert, Gbk_text_survives_the_trip_through_utf8_and_back) {
    // The ASCII tail checks that single-byte characters pass unchanged next to double-byte ones.
    const std::string utf8 = tavrinel::WideToUtf8(NarrowToWide(kGbkZhangSan + "^Li", "GBK"));
    EXPECT_EQ(utf8, kUtf8ZhangSan + "^Li");
    EXPECT_EQ(WideToNarrow(tavrinel::Utf8ToWide(utf8), "GBK"), kGbkZhangSan + "^Li");
    EXPECT_EQ(NarrowToWide(kGbkZhangSan, "GBK"), u"张三");
}

TEST(TextConvert, Plain_ascii_locale_stands_for_utf8) {
    // Tests run in the C locale, whose narrow charset is plain ASCII: UTF-8 stands for it.
    EXPECT_EQ(tavrinel::NarrowCharset(), "UTF-8");
    EXPECT_EQ(tavrinel::AnsiToUtf8(kUtf8ZhangSan), kUtf8ZhangSan);
    EXPECT_EQ(tavrinel::Utf8ToOem(kUtf8ZhangSan), kUtf8ZhangSan);
    EXPECT_EQ(tavrinel::AnsiToWide("abc"), u"abc");
    EXPECT_EQ(tavrinel::WideToOem(u"abc"), "abc");
}

TEST(TextConvert, Chosen_gbk_charset_round_trips_through_ansi_and_oem) {
    CStrUtility::SetAnsiCharset("GBK");
    const std::string utf8 = tavrinel::AnsiToUtf8(kGbkZhangSan);
    const std::string back = tavrinel::Utf8ToOem(utf8);
    // The setting is put back before the checks, so a failing check cannot leave GBK behind for
    // other tests; the last line confirms the reset.
    CStrUtility::SetAnsiCharset("");
    EXPECT_EQ(utf8, kUtf8ZhangSan);
    EXPECT_EQ(back, kGbkZhangSan);
    EXPECT_EQ(tavrinel::NarrowCharset(), "UTF-8");
}

// Replacement goes by what cannot be converted: the cut sequence E5 BC gives two replacement
// characters, one for each byte, while the emoji, two UTF-16 units, gives a single question mark
// in GBK. The length of 5 passed with the embedded zeros keeps the text after them in the input,
// so the result "ab" shows that the conversion itself stops there.
TEST(TextConvert, Bad_sequences_are_replaced_not_reported) {
    struct Case {
        const char* name;
        std::string got, expected;
    } cases[] = {
        {"empty", tavrinel::AnsiToUtf8(""), ""},
        {"invalid utf-8 byte",
         tavrinel::WideToUtf8(tavrinel::Utf8ToWide("a\xFF"
                                                   "b")),
         "a\xEF\xBF\xBD"
         "b"},
        {"cut utf-8 sequence", tavrinel::WideToUtf8(tavrinel::Utf8ToWide("a\xE5\xBC")),
         "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"not in gbk", WideToNarrow(u"a\u00E9\U0001F600b", "GBK"), "a\xA8\xA6?b"},
        {"lone surrogate", tavrinel::WideToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"),
         "x\xEF\xBF\xBDy"},
        {"stops at an embedded zero", tavrinel::AnsiToUtf8(std::string("ab\0cd", 5)), "ab"},
        {"wide stops at an embedded zero", tavrinel::WideToUtf8(std::u16string(u"ab\0cd", 5)),
         "ab"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as all cases share one check.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(TextConvert, Unusable_charset_throws_the_conversion_error) {
    // Caught by hand because EXPECT_THROW checks only the type, and the message text matters here
    // too.
    try {
        NarrowToWide("abc", "NO-SUCH-CHARSET");
        FAIL() << "no exception";
    } catch (const tavrinel::TextConversionError& error) {
        EXPECT_STREQ(error.what(), "Error in conversion.");
    }
    EXPECT_THROW(WideToNarrow(u"abc", "NO-SUCH-CHARSET"), tavrinel::TextConversionError);
    // An empty text needs no conversion at all, whatever the charset.
    EXPECT_EQ(NarrowToWide("", "NO-SUCH-CHARSET"), u"");
}

}  // namespace
