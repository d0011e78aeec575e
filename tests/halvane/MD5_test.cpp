/*
 * Compares MD5_ with published digests and with OpenSSL's MD5 over the same bytes. A message goes
 * in either through the one-call static functions or through update, finalize and raw_digest in
 * that order, and results are compared as hex text. Buffers filled with '#' show how far an output
 * function writes. The macro has to be defined before the OpenSSL header is read, because newer
 * OpenSSL versions mark the MD5 function as deprecated.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "halvane/MD5.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string OpenSslHex(const std::vector<unsigned char>& data) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(data.data(), data.size(), digest);
    char hex[33];
    // Each call writes two digits and a zero that the next pair overwrites; the last zero lands in
    // hex[32], which is why the buffer has 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

std::string Hex(const unsigned char digest[16]) {
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

struct RfcCase {
    const char* text;
    const char* digest;
};

// The 62-character text leaves no room in its 64-byte block for padding and length, and the
// 80-character text is longer than a block, so both need a second one.
const RfcCase kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, RFC1321_test_suite_in_every_text_form) {
    for (const auto& c : kRfc1321Suite) {
        SCOPED_TRACE(c.text);
        const std::string full = c.digest;
        EXPECT_EQ(MD5_::getMD5Str(c.text, false, false), full);
        EXPECT_EQ(MD5_::getMD5Str(c.text, false, true), Upper(full));
        // The short form is the middle of the digest, digits 8 to 23 counted from 0: for "a" it is
        // c0f1b6a831c399e2.
        EXPECT_EQ(MD5_::getMD5Str(c.text, true, false), full.substr(8, 16));
        EXPECT_EQ(MD5_::getMD5Str(c.text, true, true), Upper(full.substr(8, 16)));

        char out[40];
        std::memset(out, '#', sizeof(out));
        // Compares pointers: the function must return the buffer it was given.
        EXPECT_EQ(MD5_::MD5Str(c.text, out, false), out);
        EXPECT_EQ(std::string(out), full);  // zero-terminated at 32
        EXPECT_EQ(out[33], '#');

        MD5_ md5;
        md5.update(reinterpret_cast<const unsigned char*>(c.text),
                   static_cast<unsigned int>(std::strlen(c.text)));
        md5.finalize();
        unsigned char raw[16];
        md5.raw_digest(raw);
        EXPECT_EQ(Hex(raw), full);
    }
}

TEST(MD5, GetMD5_writes_exactly_its_digits_and_hashes_zero_bytes) {
    const unsigned char data[] = {'a', 0, 'b', 0};
    std::vector<unsigned char> v(data, data + sizeof(data));
    const std::string expected = OpenSslHex(v);

    char out[40];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(MD5_::getMD5(data, sizeof(data), out, false, false), out);
    EXPECT_EQ(std::string(out, 32), expected);
    // Unlike MD5Str, getMD5 adds no terminator, so the byte after the last digit keeps its '#'.
    EXPECT_EQ(out[32], '#');

    std::memset(out, '#', sizeof(out));
    MD5_::getMD5(data, sizeof(data), out, true, true);
    EXPECT_EQ(std::string(out, 16), Upper(expected.substr(8, 16)));
    EXPECT_EQ(out[16], '#');

    // The C string forms stop at the first zero byte.
    EXPECT_EQ(MD5_::getMD5Str(reinterpret_cast<const char*>(data), false, false),
              "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_NE(expected, "0cc175b9c0f1b6a831c399e269772661");
}

TEST(MD5, Agrees_with_OpenSSL_for_any_length_and_split) {
    // The fixed seed gives the same data, lengths and chunks on each run, so a failure can be
    // repeated.
    std::mt19937 rng(1321);
    std::vector<unsigned char> data(70000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    // Padding takes at least one byte and the length eight, so 55 bytes still fit one 64-byte
    // block (55 + 1 + 8) while 56 need a second; 119 and 120 repeat this one block later.
    std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 70000};
    for (int i = 0; i < 30; ++i) lengths.push_back(rng() % data.size());
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> piece(data.begin(), data.begin() + length);
        const std::string expected = OpenSslHex(piece);
        // Fed in random chunks, including empty ones.
        MD5_ md5;
        size_t at = 0;
        while (at < length) {
            // A chunk of 0 to 199 bytes can end inside a block or span several; the minimum keeps
            // the last one within the data.
            const size_t n = std::min<size_t>(rng() % 200, length - at);
            md5.update(piece.data() + at, static_cast<unsigned int>(n));
            at += n;
        }
        md5.finalize();
        unsigned char raw[16];
        md5.raw_digest(raw);
        EXPECT_EQ(Hex(raw), expected);
        char out[32];
        MD5_::getMD5(piece.data(), static_cast<unsigned int>(length), out, false, false);
        EXPECT_EQ(std::string(out, 32), expected);
    }
}

TEST(MD5, Finalize_is_final_and_copies_carry_the_state) {
    MD5_ md5;
    md5.update(reinterpret_cast<const unsigned char*>("ab"), 2);
    MD5_ copy = md5;
    copy.update(reinterpret_cast<const unsigned char*>("c"), 1);
    copy.finalize();
    unsigned char raw[16];
    copy.raw_digest(raw);
    EXPECT_EQ(Hex(raw), "900150983cd24fb0d6963f7d28e17f72");

    // Both calls come after finalize and must change nothing: the digest stays that of "abc".
    copy.update(reinterpret_cast<const unsigned char*>("more"), 4);
    copy.finalize();
    copy.raw_digest(raw);
    EXPECT_EQ(Hex(raw), "900150983cd24fb0d6963f7d28e17f72");

    md5.finalize();  // the original was not touched by the copy
    md5.raw_digest(raw);
    EXPECT_EQ(Hex(raw), "187ef4436122d1cc2f40dc2b92f0eba0");
}

}  // namespace
