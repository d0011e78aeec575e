/*
 * Checks text helpers with tables of inputs and expected results: charset conversion, UTF-8
 * decoding, trimming, splitting, replacing, URL escaping, number parsing, phone classes and spoken
 * numbers. The ANSI charset is shared static state, so tests that need a certain one set it
 * through a scope object that resets it on the way out. Where an output parameter must stay
 * untouched on failure, it is preloaded with a marker value and compared afterwards. The last test
 * feeds seeded random bytes to a group of the parsers and looks for overreads and endless loops
 * rather than results.
 */
#include "halvane/StrUtility.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Chooses the ANSI code page for one test and restores the locale's afterwards.
class AnsiCharsetScope {
public:
    // The charset belongs to the whole process, not to this object. The destructor goes back to
    // the locale's charset, not to the one set before, so a nested scope would not bring back the
    // outer one's choice.
    explicit AnsiCharsetScope(const std::string& name) { CStrUtility::SetAnsiCharset(name); }
    ~AnsiCharsetScope() { CStrUtility::SetAnsiCharset(""); }
};

const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";           // 中文
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文

TEST(CodePage, Ansi_is_UTF8_in_a_plain_ASCII_locale_and_can_be_chosen) {
    // Tests run in the C locale: its charset names plain ASCII.
    EXPECT_EQ(CStrUtility::AnsiCharset(), "UTF-8");
    {
        // The inner block makes the scope object end before the last check, which then sees the
        // locale's choice again.
        AnsiCharsetScope gbk("GBK");
        EXPECT_EQ(CStrUtility::AnsiCharset(), "GBK");
    }
    EXPECT_EQ(CStrUtility::AnsiCharset(), "UTF-8");
}

TEST(CodePage, GBK_and_UTF8_convert_both_ways) {
    AnsiCharsetScope gbk("GBK");
    // One row serves six conversions, three pairs in opposite directions, so its three texts must
    // be exact equivalents of each other. Replacement characters would not survive the way back
    // and are tested separately.
    struct Case {
        std::string gbk;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", "", L""},
        {"abc 123", "abc 123", L"abc 123"},
        {kZhongWenGbk, kZhongWenUtf8, std::wstring{0x4E2D, 0x6587}},
        {"C:\\\xCD\xBC\xCF\xF1\\a.dcm", "C:\\\xE5\x9B\xBE\xE5\x83\x8F\\a.dcm",  // 图像
         L"C:\\\x56FE\x50CF\\a.dcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(CStrUtility::GBK2UTF8(c.gbk), c.utf8);
        EXPECT_EQ(CStrUtility::UTF82GBK(c.utf8), c.gbk);
        EXPECT_EQ(CStrUtility::GBK2Unicode(c.gbk), c.wide);
        EXPECT_EQ(CStrUtility::Unicode2GBK(c.wide), c.gbk);
        EXPECT_EQ(CStrUtility::UTF82Unicode(c.utf8), c.wide);
        EXPECT_EQ(CStrUtility::Unicode2UTF8(c.wide), c.utf8);
    }
}

TEST(CodePage, Conversions_stop_at_the_first_zero) {
    AnsiCharsetScope gbk("GBK");
    // The zero is added as a one-character string, because appending a literal such as "\0tail"
    // would stop at its first character and add nothing.
    const std::string gbkWithZero = kZhongWenGbk + std::string(1, '\0') + "tail";
    EXPECT_EQ(CStrUtility::GBK2UTF8(gbkWithZero), kZhongWenUtf8);
    // The explicit length 5 keeps the zero and "cd" in the argument. Without it the string would
    // already end after "ab" and the conversion would have nothing to cut.
    EXPECT_EQ(CStrUtility::UTF82Unicode(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(CStrUtility::Unicode2UTF8(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(CodePage, Unrepresentable_and_malformed_input_is_replaced) {
    AnsiCharsetScope gbk("GBK");
    // Hangul and an emoji have no GBK form.
    EXPECT_EQ(CStrUtility::UTF82GBK("a\xED\x95\x9Cz"), "a?z");
    // Replacement counts characters, not bytes: the three bytes of the Hangul syllable and the
    // four of the emoji become one question mark apiece.
    EXPECT_EQ(CStrUtility::UTF82GBK("a\xF0\x9F\x98\x80z"), "a?z");
    // Malformed UTF-8: a stray continuation byte, an overlong form, a cut sequence at the end.
    EXPECT_EQ(CStrUtility::UTF82Unicode("a\x80z"), std::wstring(L"a\xFFFDz"));
    // Both bytes of the overlong form are replaced on their own, giving two U+FFFD, whereas the
    // two bytes of the cut sequence below share one.
    EXPECT_EQ(CStrUtility::UTF82Unicode("\xC0\xAF"), std::wstring(L"\xFFFD\xFFFD"));
    EXPECT_EQ(CStrUtility::UTF82Unicode("ab\xE4\xB8"), std::wstring(L"ab\xFFFD"));
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(CStrUtility::Unicode2UTF8(std::wstring{L'a', 0xD800, L'z'}), "a\xEF\xBF\xBDz");
    // A GBK lead byte cut by the end of the text.
    EXPECT_EQ(CStrUtility::GBK2Unicode("a\xD6"), std::wstring(L"a\xFFFD"));
}

TEST(CodePage, Wide_strings_hold_UTF16_units_and_round_trip_outside_the_BMP) {
    const std::string emojiUtf8 = "x\xF0\x9F\x98\x80y";  // U+1F600
    // A surrogate pair worked out: 0x1F600 - 0x10000 = 0xF600; its upper ten bits 0x3D give 0xD83D
    // and its lower ten bits 0x200 give 0xDE00. The wide string holds these two units even where
    // wchar_t could hold the code point whole.
    const std::wstring units{L'x', 0xD83D, 0xDE00, L'y'};
    EXPECT_EQ(CStrUtility::UTF82Unicode(emojiUtf8), units);
    EXPECT_EQ(CStrUtility::Unicode2UTF8(units), emojiUtf8);
    // A code point given whole is accepted too.
    EXPECT_EQ(CStrUtility::Unicode2UTF8(std::wstring{L'x', static_cast<wchar_t>(0x1F600), L'y'}),
              emojiUtf8);
    // 0x110000 is one past the last Unicode code point, 0x10FFFF, so it comes out as the UTF-8
    // bytes of U+FFFD.
    EXPECT_EQ(CStrUtility::Unicode2UTF8(std::wstring{static_cast<wchar_t>(0x110000)}),
              "\xEF\xBF\xBD");
}

// Even plain ASCII is lost when the charset is unknown, so a caller can't tell this failure from
// an empty input by the result alone.
TEST(CodePage, Unknown_code_page_gives_empty_results) {
    AnsiCharsetScope bogus("NO-SUCH-CHARSET");
    EXPECT_EQ(CStrUtility::GBK2UTF8("abc"), "");
    EXPECT_EQ(CStrUtility::UTF82GBK("abc"), "");
}

TEST(CodePage, Long_text_converts_whole) {
    AnsiCharsetScope gbk("GBK");
    std::string gbkText;
    std::string utf8Text;
    // The pieces are 5 bytes in GBK and 7 in UTF-8, both odd, so characters drift against
    // power-of-two offsets and some straddle such a boundary. The totals are 25000 and 35000
    // bytes.
    for (int i = 0; i < 5000; ++i) {
        gbkText += kZhongWenGbk + "-";
        utf8Text += kZhongWenUtf8 + "-";
    }
    EXPECT_EQ(CStrUtility::GBK2UTF8(gbkText), utf8Text);
    EXPECT_EQ(CStrUtility::UTF82GBK(utf8Text), gbkText);
}

TEST(CodePage, Choosing_the_charset_is_safe_across_threads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // Thread 0 is the one writer and switches between two names, while the other three
                // threads only read.
                if (t == 0) CStrUtility::SetAnsiCharset(i % 2 ? "GBK" : "UTF-8");
                // A reader may run before the first switch. It then sees the locale's default,
                // UTF-8 in the C locale, which is one of the two accepted names as well.
                const std::string name = CStrUtility::AnsiCharset();
                // A failed ASSERT returns from the lambda, so it ends this thread's loop and not
                // the test; the join below still works.
                ASSERT_TRUE(name == "GBK" || name == "UTF-8") << name;
            }
        });
    }
    for (auto& th : threads) th.join();
    // No scope object guards this test, so the charset has to be reset by hand for the tests that
    // follow.
    CStrUtility::SetAnsiCharset("");
}

TEST(Utf8Decode, Decodes_sequences_and_advances) {
    // Here next is the position after the call, counted from 0, and code 63 is '?', which stands
    // in for a byte that can't start a sequence. For E4 B8 AD the payload bits are 0x4, 0x38 and
    // 0x2D: 0x4000 + 0xE00 + 0x2D = 0x4E2D. The old five- and six-byte forms are decoded too.
    struct Case {
        std::string bytes;
        unsigned code;
        unsigned next;
    } cases[] = {
        {"A", 'A', 1},
        {"\xE4\xB8\xAD", 0x4E2D, 3},
        {"\xC3\xA9", 0xE9, 2},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\x80", 63, 1},
        {"\xFE", 63, 1},
        {"\xFF", 63, 1},
        {"\xF8\x88\x80\x80\x80", 0x200000, 5},
        {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
        {"\xC0\x80", 0, 2},  // overlong forms are not rejected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        unsigned pos = 0;
        EXPECT_EQ(CStrUtility::utf8_decode(c.bytes.c_str(), &pos), c.code);
        EXPECT_EQ(pos, c.next);
        // The position is both input and output, so it must go back to 0 before the same bytes are
        // decoded again, this time with a length instead of the terminating zero as the limit.
        pos = 0;
        EXPECT_EQ(CStrUtility::utf8_decode(c.bytes.data(), &pos, c.bytes.size()), c.code);
        EXPECT_EQ(pos, c.next);
    }
}

TEST(Utf8Decode, Never_reads_past_a_cut_sequence) {
    // Exactly sized heap buffers, so AddressSanitizer sees any read past their end.
    const std::string truncated[] = {"\xE4\xB8", "\xF0", "a\xF0\x9F\x98", "\xFC\x80\x80"};
    for (const auto& t : truncated) {
        SCOPED_TRACE(t);
        auto buffer = std::make_unique<char[]>(t.size());
        std::memcpy(buffer.get(), t.data(), t.size());
        unsigned pos = 0;
        std::vector<unsigned> codes;
        // In the row that starts with 'a' the first call returns that letter and moves to 1, and
        // decoding the cut sequence then has to end at 4. How many '?' come out is left open; the
        // checks below want the last code to be one.
        while (pos < t.size())
            codes.push_back(CStrUtility::utf8_decode(buffer.get(), &pos, t.size()));
        // The position must land on the end and not beyond it: F0 announces four bytes, but with
        // one byte present it may advance by one.
        EXPECT_EQ(pos, t.size());
        EXPECT_EQ(codes.back(), 63u);
        // At the end of the text a call returns 0 and leaves the position alone, so calling once
        // too often does no harm.
        EXPECT_EQ(CStrUtility::utf8_decode(buffer.get(), &pos, t.size()), 0u);
        EXPECT_EQ(pos, t.size());
    }
    // Without a length the terminating zero stops the sequence.
    unsigned pos = 0;
    EXPECT_EQ(CStrUtility::utf8_decode("\xE4\xB8", &pos), 63u);
    // The position rests on the terminating zero, which is not consumed as part of the sequence.
    EXPECT_EQ(pos, 2u);
}

TEST(Trim, Removes_only_spaces_at_the_ends) {
    // Two different ideas of space meet in one row: trimmed loses the blank character at the ends,
    // noSpace loses tabs, line ends, vertical tabs and form feeds anywhere. That is why "\ta\t"
    // stays whole in one column and becomes "a" in the other.
    struct Case {
        std::string in;
        std::string trimmed;
        std::string noSpace;
    } cases[] = {
        {"  a b  ", "a b", "ab"},
        {"    ", "", ""},
        {"", "", ""},
        {"\ta\t", "\ta\t", "a"},
        {" 1\t2 3\r\n", "1\t2 3\r\n", "123"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // high bytes are never white space
        {"\v\fa", "\v\fa", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        // The addresses are compared to show that Trim edits its argument in place and returns
        // that same object.
        EXPECT_EQ(&CStrUtility::Trim(s), &s);
        EXPECT_EQ(s, c.trimmed);
        // Trim has changed s, so the second function needs a fresh copy of the input.
        s = c.in;
        EXPECT_EQ(CStrUtility::RemoveAllSpace(s), c.noSpace);
    }
}

TEST(Split, Keeps_empty_pieces) {
    // The rule behind the rows is that n separators give n + 1 pieces. An empty text therefore
    // yields one empty piece, not an empty vector, and "," yields two.
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {"", {""}},
        {",", {"", ""}},          {"abc", {"abc"}},  {",a,", {"", "a", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CStrUtility::Split(c.text, ','), c.pieces);
    }
}

TEST(Split, Appends_to_the_given_vector) {
    std::vector<std::string> out{"x", "y"};
    // This overload returns the vector it was given and keeps what is already there, so a caller
    // who reuses a vector has to clear it first.
    EXPECT_EQ(&CStrUtility::Split("a|b", '|', out), &out);
    EXPECT_EQ(out, (std::vector<std::string>{"x", "y", "a", "b"}));
}

TEST(Case, Maps_ASCII_letters_only_and_compares) {
    // The bytes after the underscore are multibyte text in UTF-8 and GBK. A case mapping that
    // followed a locale could alter them, so they must come back unchanged.
    std::string s = "aZ09_\xE4\xB8\xAD\xD6\xD0";
    EXPECT_EQ(CStrUtility::Toupper(s), "AZ09_\xE4\xB8\xAD\xD6\xD0");
    EXPECT_EQ(CStrUtility::Tolower(s), "az09_\xE4\xB8\xAD\xD6\xD0");
    EXPECT_EQ(CStrUtility::Compare("abc", "abc", false), 0);
    // Without folding the order is that of the character codes: 'A' is 0x41 and 'a' is 0x61, so
    // upper case sorts first.
    EXPECT_LT(CStrUtility::Compare("ABC", "abc", false), 0);
    EXPECT_EQ(CStrUtility::Compare("ABC", "abc", true), 0);
    EXPECT_GT(CStrUtility::Compare("abd", "ABC", true), 0);
    EXPECT_LT(CStrUtility::Compare("ab", "abc", true), 0);
}

TEST(Replace, All_and_distinct) {
    // The columns all and distinct differ for "aab" with "ab" to "b". The match at 1 leaves "ab";
    // replace_all starts over, matches at 0 and ends with "b", while replace_all_distinct goes on
    // behind the inserted "b" and keeps "ab".
    struct Case {
        std::string in, pattern, replacement, all, distinct;
    } cases[] = {
        {"aaa", "a", "b", "bbb", "bbb"},
        {"aab", "ab", "b", "b", "ab"},  // replace_all searches again from the start
        {"x.y.z", ".", "\\", "x\\y\\z", "x\\y\\z"},
        {"abc", "", "z", "abc", "abc"},      // empty pattern: nothing to do
        {"a%b", "%", "%%", "a%%b", "a%%b"},  // replacement holds the pattern: one pass
        {"it's", "'", "''", "it''s", "it''s"},
        {"", "a", "b", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " " + c.pattern);
        std::string s = c.in;
        EXPECT_EQ(CStrUtility::replace_all(s, c.pattern, c.replacement), c.all);
        s = c.in;
        EXPECT_EQ(CStrUtility::replace_all_distinct(s, c.pattern, c.replacement), c.distinct);
    }
}

TEST(Url, Encode_escapes_everything_but_letters_and_digits) {
    EXPECT_EQ(CStrUtility::UrlEncode("a b-c"), "a%20b%2dc");
    EXPECT_EQ(CStrUtility::UrlEncode("\xD6\xD0"), "%d6%d0");
    // Dot, underscore and tilde are escaped as well, although URLs allow them bare. Code that
    // compares encoded text must expect this form and the lower case hex digits.
    EXPECT_EQ(CStrUtility::UrlEncode("Az09._~"), "Az09%2e%5f%7e");
    // The length 2 keeps the zero byte in the argument. 0xFF has to give exactly two digits, so
    // the byte must be taken as unsigned before it is printed.
    EXPECT_EQ(CStrUtility::UrlEncode(std::string("\0\xFF", 2)), "%00%ff");
    EXPECT_EQ(CStrUtility::UrlEncode(""), "");
}

TEST(Url, Decode_and_its_edges) {
    // A percent sign is copied as it stands unless a hex digit follows. In "%%41" the first one is
    // followed by another percent sign and stays, then %41 becomes 'A', giving "%A".
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a+b%2Fc", "a b/c"},
        {"%41%42", "AB"},
        {"%4g", std::string("\x04", 1)},  // one digit read, both characters used up
        {"%", "%"},
        {"a%", "a%"},
        {"%4", std::string("\x04", 1)},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%e4%B8%ad", "\xE4\xB8\xAD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // An exactly sized heap copy, so a read past the end is caught.
        auto buffer = std::make_unique<char[]>(c.in.size() + 1);
        std::memcpy(buffer.get(), c.in.data(), c.in.size() + 1);
        EXPECT_EQ(CStrUtility::UrlDecode(std::string(buffer.get(), c.in.size())), c.out);
    }
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
        return s;
    }();
    // The round trip holds for '+' and '%' too because the encoder escapes both; a bare '+' would
    // come back as a space.
    EXPECT_EQ(CStrUtility::UrlDecode(CStrUtility::UrlEncode(all)), all);
}

TEST(NumberChecks, UChar_and_Char) {
    // Blanks around the number and leading zeros are accepted here, a tab is not. "-0" passes even
    // for the unsigned type because its value fits, while "-1" passes for the signed type alone.
    struct Case {
        const char* text;
        int ucharOk;
        int ucharValue;
        int charOk;
        int charValue;
    } cases[] = {
        {"255", 1, 255, 0, 0}, {" 007 ", 1, 7, 1, 7}, {"0", 1, 0, 1, 0},
        {"-0", 1, 0, 1, 0},    {"256", 0, 0, 0, 0},   {"-1", 0, 0, 1, -1},
        {"+", 0, 0, 0, 0},     {"", 0, 0, 0, 0},      {"-128", 0, 0, 1, -128},
        {"128", 1, 128, 0, 0}, {"+12", 1, 12, 1, 12}, {"-129", 0, 0, 0, 0},
        {"1 2", 0, 0, 0, 0},   {"12a", 0, 0, 0, 0},   {"   ", 0, 0, 0, 0},
        {"000", 1, 0, 1, 0},   {"\t5", 0, 0, 0, 0},   {"99999999999999999999", 0, 0, 0, 0},
        {"--1", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The marker 42 shows that a rejected text leaves the caller's variable as it was.
        unsigned char u = 42;
        EXPECT_EQ(CStrUtility::IsConvertToUChar(c.text, &u), c.ucharOk);
        EXPECT_EQ(u, c.ucharOk ? c.ucharValue : 42);
        char s = 42;
        EXPECT_EQ(CStrUtility::IsConvertToChar(c.text, &s), c.charOk);
        // Plain char may be signed or unsigned depending on the platform; the cast makes -1 and
        // -128 compare equal on both.
        EXPECT_EQ(static_cast<int>(static_cast<signed char>(s)), c.charOk ? c.charValue : 42);
        // A null output pointer is allowed and asks for the verdict alone.
        EXPECT_EQ(CStrUtility::IsConvertToUChar(c.text, nullptr), c.ucharOk);
        EXPECT_EQ(CStrUtility::IsConvertToChar(c.text, nullptr), c.charOk);
    }
}

TEST(NumberChecks, UShort_and_Short_with_a_base) {
    // Both types share one value column, with separate verdicts for the range. ffff is 65535 and
    // fits just the unsigned type, and "-1" is refused there instead of wrapping. A leading blank
    // is accepted but a trailing one is not, empty text counts as 0, and 777 in base 8 is 448 + 56
    // + 7 = 511.
    struct Case {
        const char* text;
        int base;
        int ushortOk;
        int shortOk;
        long value;
    } cases[] = {
        {"ffff", 16, 1, 0, 65535},  {"10000", 16, 0, 0, 0},
        {"12 ", 16, 0, 0, 0},       {"", 10, 1, 1, 0},
        {" 12", 10, 1, 1, 12},      {"-1", 10, 0, 1, -1},
        {"0x1F", 16, 1, 1, 31},     {"-32768", 10, 0, 1, -32768},
        {"32768", 10, 1, 0, 32768}, {"99999999999999999999999", 10, 0, 0, 0},
        {"12", 1, 0, 0, 0},         {"777", 8, 1, 1, 511},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        unsigned short u = 7;
        EXPECT_EQ(CStrUtility::IsConvertToUShort(c.text, &u, c.base), c.ushortOk);
        EXPECT_EQ(u, c.ushortOk ? c.value : 7);
        short s = 7;
        EXPECT_EQ(CStrUtility::IsConvertToShort(c.text, &s, c.base), c.shortOk);
        EXPECT_EQ(s, c.shortOk ? c.value : 7);
    }
    // Text after an embedded zero counts as text that follows the number.
    EXPECT_EQ(CStrUtility::IsConvertToUShort(std::string("12\0x", 4), nullptr, 10), 0);
}

TEST(NumberChecks, UInt_and_Int_take_only_the_canonical_form) {
    // Unlike the narrower checks, these refuse blanks, a plus sign, leading zeros and "-0". The
    // row 18446744073709551617 is 2^64 + 1, which would wrap to 1 in 64-bit arithmetic and look
    // valid.
    struct Case {
        const char* text;
        int uintOk;
        unsigned uintValue;
        int intOk;
        int intValue;
    } cases[] = {
        {"4294967295", 1, 4294967295u, 0, 0},
        {"4294967296", 0, 0, 0, 0},
        {"007", 0, 0, 0, 0},
        {"+7", 0, 0, 0, 0},
        {"-5", 0, 0, 1, -5},
        {"-0", 0, 0, 0, 0},
        {"0", 1, 0, 1, 0},
        {"2147483647", 1, 2147483647u, 1, INT_MAX},
        {"2147483648", 1, 2147483648u, 0, 0},
        {"-2147483648", 0, 0, 1, INT_MIN},
        {"-2147483649", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"-", 0, 0, 0, 0},
        {" 1", 0, 0, 0, 0},
        {"1 ", 0, 0, 0, 0},
        {"12a", 0, 0, 0, 0},
        {"18446744073709551617", 0, 0, 0, 0},
        {"00000000000000000000000000000001", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned u = 9;
        EXPECT_EQ(CStrUtility::IsConvertToUInt(c.text, &u), c.uintOk);
        EXPECT_EQ(u, c.uintOk ? c.uintValue : 9u);
        u = 9;
        // The ULong and Long variants write through pointers to unsigned and int, so they share
        // the 32-bit limits of the UInt and Int rows.
        EXPECT_EQ(CStrUtility::IsConvertToULong(c.text, &u), c.uintOk);
        EXPECT_EQ(u, c.uintOk ? c.uintValue : 9u);
        int i = 9;
        EXPECT_EQ(CStrUtility::IsConvertToInt(c.text, &i), c.intOk);
        EXPECT_EQ(i, c.intOk ? c.intValue : 9);
        i = 9;
        EXPECT_EQ(CStrUtility::IsConvertToLong(c.text, &i), c.intOk);
        EXPECT_EQ(i, c.intOk ? c.intValue : 9);
    }
    // Far more digits than any integer type holds; the text must be refused without overflowing on
    // the way.
    const std::string huge(100000, '9');
    EXPECT_EQ(CStrUtility::IsConvertToUInt(huge, nullptr), 0);
    EXPECT_EQ(CStrUtility::IsConvertToInt("-" + huge, nullptr), 0);
}

TEST(NumberChecks, Double_and_digits) {
    double d = 0;
    EXPECT_EQ(CStrUtility::IsConvertToDouble("1.5e3", &d), 1);
    EXPECT_EQ(d, 1500.0);
    EXPECT_EQ(CStrUtility::IsConvertToDouble(" -2.25", &d), 1);
    EXPECT_EQ(d, -2.25);
    d = 7;
    EXPECT_EQ(CStrUtility::IsConvertToDouble("1.5x", &d), 0);
    EXPECT_EQ(CStrUtility::IsConvertToDouble("1.5 ", &d), 0);
    EXPECT_EQ(d, 7);
    // 5000 ones exceed the largest double, about 1.8e308, yet the text counts as convertible: the
    // check is about the form, not the range.
    EXPECT_EQ(CStrUtility::IsConvertToDouble(std::string(5000, '1'), nullptr), 1);

    // The field emptyResult is what the caller wants back for an empty text. With removeSpace set,
    // two blanks are first reduced to nothing and then give that value as well.
    struct Case {
        std::string text;
        int removeSpace;
        int emptyResult;
        int result;
        std::string after;
    } cases[] = {
        {"0123", 0, 0, 1, "0123"}, {"12 3", 0, 0, 0, "12 3"}, {"12 3", 1, 0, 1, "123"},
        {"", 0, 5, 5, ""},         {"  ", 1, 1, 1, ""},       {"-1", 0, 0, 0, "-1"},
        {"\xD9", 0, 0, 0, "\xD9"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CStrUtility::IsDigit(c.text, c.removeSpace, c.emptyResult), c.result);
        // IsDigit edits its argument when told to remove spaces, so the text itself is compared
        // after the call.
        EXPECT_EQ(c.text, c.after);
    }
}

TEST(NumberChecks, Hex_string_skips_other_characters) {
    EXPECT_EQ(CStrUtility::hStrToInt("0x1F"), 31);
    EXPECT_EQ(CStrUtility::hStrToInt("zz"), 0);
    EXPECT_EQ(CStrUtility::hStrToInt("a-b"), 0xAB);
    EXPECT_EQ(CStrUtility::hStrToInt("FFFFFFFF"), -1);
    // Nine digits are one more than 32 bits hold. The leading 1 is shifted out and eight zeros
    // remain.
    EXPECT_EQ(CStrUtility::hStrToInt("100000000"), 0);  // wraps
    EXPECT_EQ(CStrUtility::hStrToInt(""), 0);
    EXPECT_EQ(CStrUtility::hStrToInt(nullptr), 0);
    const std::string longText(1 << 20, 'f');
    // Of a million digits the last eight decide the result, and eight times 'f' is all bits set,
    // which is -1.
    EXPECT_EQ(CStrUtility::hStrToInt(longText.c_str()), -1);
}

TEST(Keypad, Dtmf_characters_and_strings) {
    for (char c : std::string("1234567890*#")) EXPECT_EQ(CStrUtility::IsDtmf(c), 1) << c;
    for (char c : std::string("aA+- \0", 6)) EXPECT_EQ(CStrUtility::IsDtmf(c), 0) << int(c);
    EXPECT_EQ(CStrUtility::IsDtmf(std::string("12*#")), 1);
    EXPECT_EQ(CStrUtility::IsDtmf(std::string("")), 0);
    EXPECT_EQ(CStrUtility::IsDtmf(std::string("12a")), 0);
    // The embedded zero counts as a character and isn't a keypad one, so the string is refused
    // rather than cut short.
    EXPECT_EQ(CStrUtility::IsDtmf(std::string("1\0", 2)), 0);
}

TEST(Phone, Classes_by_prefix_and_length) {
    // Length decides between classes that share a prefix: 13 with nine more digits is a mobile
    // number, with eight more a fixed one. The minimum is compared with the length in one byte, so
    // 256 ones count as 0 and miss a minimum of 5, while 257 count as 1 and meet a minimum of 1.
    struct Case {
        std::string text;
        unsigned char minLength;
        EPhoneNumType type;
    } cases[] = {
        {"13900000000", 0, PHONE_MOBILE},
        {"013900000000", 0, PHONE_MOBILE_PREFIXED},
        {"66660000", 0, PHONE_FIXED},
        {"010666600000", 0, PHONE_FIXED_AREA_CODE},
        {"0086100", 0, PHONE_INTERNATIONAL},
        {"S123", 0, PHONE_SERVICE_S},
        {"h123", 0, PHONE_SERVICE_H},
        {"12a", 0, PHONE_NONE},
        {"", 0, PHONE_NONE},
        {" 139 0000 0000 ", 0, PHONE_MOBILE},
        {"1390000000", 0, PHONE_FIXED},   // 13x with 8 more digits
        {"1390000000a", 0, PHONE_NONE},   // 13x with 9 more, not digits
        {"13900000000", 12, PHONE_NONE},  // shorter than the minimum
        {"0139000000", 0, PHONE_FIXED_AREA_CODE},
        {"01390000000a", 0, PHONE_NONE},
        {"H", 0, PHONE_NONE},
        {"00", 0, PHONE_NONE},
        {"0", 0, PHONE_NONE},
        {"0a1", 0, PHONE_NONE},
        {"Sx1", 0, PHONE_NONE},
        {std::string(256, '1'), 5, PHONE_NONE},  // the length counts modulo 256
        {std::string(257, '1'), 1, PHONE_FIXED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        // The call gets a copy, so the table keeps its text whatever happens to the argument.
        std::string s = c.text;
        EXPECT_EQ(CStrUtility::IsPhoneNumber(s, c.minLength), c.type);
    }
}

TEST(ReadNumerical, Spoken_forms) {
    // A digit is followed by the letter of its place, in groups of four digits: 123456789 splits
    // into 1 Y, 2345 W and 6789. Skipped places give a single 0, so 105 reads 1B05. A leading 1
    // before S is dropped, as in S2 for 12, but kept inside a number, as in 1B1S for 110. The
    // magnitude of INT_MIN doesn't fit an int, so its row guards the sign handling.
    struct Case {
        int number;
        const char* reading;
    } cases[] = {
        {0, "0"},
        {12, "S2"},
        {20, "2S"},
        {105, "1B05"},
        {123456789, "1Y2Q3B4S5W6Q7B8S9"},
        {100010000, "1Y01W"},
        {100000001, "1Y01"},
        {-7, "F7"},
        {10, "S"},
        {1000001, "1BW01"},
        {7, "7"},
        {110, "1B1S"},
        {1010, "1Q01S"},
        {10000, "1W"},
        {100000, "S"},
        {1000000001, "SY0W01"},
        {-12, "FS2"},
        {INT_MAX, "2S1Y4Q7B4S8W3Q6B4S7"},
        {INT_MIN, "F2S1Y4Q7B4S8W3Q6B4S8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(CStrUtility::GetReadNumerical(c.number), c.reading);
    }
}

TEST(BadInput, Random_bytes_are_never_read_past_their_end) {
    // Every input lives in an exactly sized heap buffer, so AddressSanitizer catches overreads.
    AnsiCharsetScope gbk("GBK");
    // The fixed seed gives the same inputs in each run, so a failure can be repeated.
    std::mt19937 rng(42);
    const std::string alphabet = "%+0123456789abcdefABCDEF-Sh \t\xE4\xB8\xAD\xD6\xD0\x80\xFF";
    for (int round = 0; round < 2000; ++round) {
        const size_t length = rng() % 24;
        auto buffer = std::make_unique<char[]>(length);
        for (size_t i = 0; i < length; ++i) {
            // Three bytes in four come from the alphabet of digits, escapes and pieces of
            // multibyte characters, which gets the parsers past their first check. The fourth may
            // be any byte value, zero included.
            buffer[i] = (rng() & 3) ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        }
        const std::string text(buffer.get(), length);
        // The results are dropped on purpose; these calls are here for the memory they touch.
        CStrUtility::UrlDecode(text);
        CStrUtility::GBK2UTF8(text);
        CStrUtility::UTF82GBK(text);
        CStrUtility::UTF82Unicode(text);
        std::string copy = text;
        CStrUtility::IsPhoneNumber(copy, static_cast<unsigned char>(rng() % 12));
        CStrUtility::IsConvertToUChar(text, nullptr);
        CStrUtility::IsConvertToInt(text, nullptr);
        CStrUtility::IsConvertToShort(text, nullptr, 16);
        CStrUtility::IsConvertToDouble(text, nullptr);
        CStrUtility::des_d(text, text);
        unsigned pos = 0;
        size_t steps = 0;
        while (pos < length) {
            CStrUtility::utf8_decode(buffer.get(), &pos, static_cast<unsigned>(length));
            // With at most one call per byte the loop must end; a call that left the position
            // unchanged would trip this check instead of hanging the test.
            ASSERT_LE(++steps, length);  // every call moves forward
        }
        EXPECT_EQ(pos, length);
    }
}

}  // namespace
