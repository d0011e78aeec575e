/*
 * Checks the DES block cipher and the text functions built on it, des_e and des_d. The standard
 * variant is held against fixed vectors and against OpenSSL; the other variants are checked by
 * turning their input or output into something OpenSSL can confirm, or by round trips. The text
 * tests then cover padding, key length and zero bytes, and the last one ties des_e back to the
 * block cipher. The macro has to come before the OpenSSL header, or its deprecated DES calls would
 * draw warnings.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "halvane/DesCipher.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "halvane/StrUtility.h"

namespace {

using Block = std::array<unsigned char, 8>;

// Needs 16 hex digits. Each step reads at most two of them at offset 2 * i, so "0E32..." gives
// 0x0E and then 0x32.
Block FromHex(const char* hex) {
    Block b{};
    for (int i = 0; i < 8; ++i) {
        unsigned v = 0;
        std::sscanf(hex + 2 * i, "%2x", &v);
        b[i] = static_cast<unsigned char>(v);
    }
    return b;
}

Block Encrypt(const Block& key, const Block& plain, const DesVariant& v) {
    Block out{};
    DesCipher(key.data(), v).EncryptBlock(plain.data(), out.data());
    return out;
}

Block Decrypt(const Block& key, const Block& cipher, const DesVariant& v) {
    Block out{};
    DesCipher(key.data(), v).DecryptBlock(cipher.data(), out.data());
    return out;
}

// The reference result for the tests below. The unchecked key setup is needed because random keys
// seldom have the odd parity that the checking call demands.
Block OpenSslEncrypt(const Block& key, const Block& plain) {
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, plain.data(), 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    Block b;
    std::memcpy(b.data(), out, 8);
    return b;
}

// The tests seed the generator with constants, and the standard fixes the output of mt19937, so a
// failing block number points to the same data on every run.
Block RandomBlock(std::mt19937& rng) {
    Block b;
    for (auto& c : b) c = static_cast<unsigned char>(rng() & 0xFF);
    return b;
}

// Bit i moves to bit 7 - i: 0x01 becomes 0x80 and 0x03 becomes 0xC0. Doing it twice restores the
// block.
Block ReverseBitsOfEachByte(Block b) {
    for (auto& c : b) {
        unsigned r = 0;
        for (int i = 0; i < 8; ++i) r |= ((c >> i) & 1u) << (7 - i);
        c = static_cast<unsigned char>(r);
    }
    return b;
}

// The initial permutation on MSB-first blocks, to look at the halves from outside.
std::uint64_t InitialPermutation(const Block& b) {
    static const int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
    std::uint64_t in = 0;
    for (unsigned char c : b) in = (in << 8) | c;
    std::uint64_t out = 0;
    // Table entries count bits from 1 at the most significant end, hence the shift by 64 - bit:
    // entry 58 is fetched with a shift of 6. The first entry ends up as the top bit of the result.
    for (int bit : kIp) out = (out << 1) | ((in >> (64 - bit)) & 1u);
    return out;
}

TEST(DesCipher, Standard_reproduces_published_known_answers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Block key = FromHex(c.key);
        EXPECT_EQ(Encrypt(key, FromHex(c.plain), DesVariant::Standard()), FromHex(c.cipher));
        EXPECT_EQ(Decrypt(key, FromHex(c.cipher), DesVariant::Standard()), FromHex(c.plain));
    }
}

TEST(DesCipher, Standard_agrees_with_OpenSSL_on_random_blocks) {
    std::mt19937 rng(20261213);
    for (int i = 0; i < 500; ++i) {
        const Block key = RandomBlock(rng);
        const Block plain = RandomBlock(rng);
        const Block expected = OpenSslEncrypt(key, plain);
        ASSERT_EQ(Encrypt(key, plain, DesVariant::Standard()), expected) << "block " << i;
        // Decrypts the block made by OpenSSL, not one of our own, so an error shared by both
        // directions of DesCipher cannot cancel out.
        ASSERT_EQ(Decrypt(key, expected, DesVariant::Standard()), plain) << "block " << i;
    }
}

TEST(DesCipher, Lsb_first_bit_order_is_standard_DES_on_bit_reversed_bytes) {
    // Only the bit order differs from the standard here: the first member selects it, while the
    // last keeps the final swap that noSwap below turns off.
    const DesVariant lsbOnly{true, false, true};
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i) {
        const Block key = RandomBlock(rng);
        const Block plain = RandomBlock(rng);
        // Key and plain text are reversed on the way in and the result on the way out, so plain
        // OpenSSL DES can predict the variant.
        const Block viaOpenSsl = ReverseBitsOfEachByte(
            OpenSslEncrypt(ReverseBitsOfEachByte(key), ReverseBitsOfEachByte(plain)));
        ASSERT_EQ(Encrypt(key, plain, lsbOnly), viaOpenSsl) << "block " << i;
    }
}

TEST(DesCipher, Without_final_swap_the_halves_come_out_exchanged) {
    const DesVariant noSwap{false, false, false};
    std::mt19937 rng(11);
    for (int i = 0; i < 100; ++i) {
        const Block key = RandomBlock(rng);
        const Block plain = RandomBlock(rng);
        // DES ends with the inverse of the initial permutation. Applying the initial permutation
        // to the cipher text undoes that step and lays bare the two 32-bit halves, which the next
        // line exchanges.
        const std::uint64_t standard = InitialPermutation(OpenSslEncrypt(key, plain));
        const std::uint64_t swapped = (standard << 32) | (standard >> 32);
        ASSERT_EQ(InitialPermutation(Encrypt(key, plain, noSwap)), swapped) << "block " << i;
    }
}

TEST(DesCipher, Every_variant_round_trips_and_the_sbox_order_matters) {
    std::mt19937 rng(3);
    const Block key = RandomBlock(rng);
    const Block plain = RandomBlock(rng);
    for (int mask = 0; mask < 8; ++mask) {
        // The three bits of mask run through all eight flag combinations; mask 5, for example,
        // gives {true, false, true}.
        const DesVariant v{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0};
        SCOPED_TRACE(mask);
        EXPECT_EQ(Decrypt(key, Encrypt(key, plain, v), v), plain);
    }
    // A round trip would also succeed if a flag were ignored, so these two checks show that the
    // variants really produce different output.
    EXPECT_NE(Encrypt(key, plain, DesVariant{false, true, true}),
              Encrypt(key, plain, DesVariant::Standard()));
    EXPECT_NE(Encrypt(key, plain, DesVariant::TextCipher()),
              Encrypt(key, plain, DesVariant::Standard()));
}

TEST(DesTextCipher, Round_trips_any_text_without_zero_bytes) {
    const std::string texts[] = {"a",
                                 "12345678",
                                 "123456789",
                                 "password with spaces",
                                 "\xD6\xD0\xCE\xC4 GBK",
                                 std::string(1000, 'x')};
    const std::string keys[] = {"", "k", "12345678", "a longer key than eight bytes"};
    for (const auto& key : keys) {
        for (const auto& text : texts) {
            SCOPED_TRACE(key + " / " + text.substr(0, 20));
            const std::string cipher = CStrUtility::des_e(text, key);
            // Rounds up to whole blocks: 9 bytes give (9 + 7) / 8 * 8 = 16, while 8 bytes stay 8,
            // so a full block gets no extra padding block.
            EXPECT_EQ(cipher.size(), (text.size() + 7) / 8 * 8);
            // Only the first text.size() bytes are compared; against the padded length a short
            // text would differ in any case.
            EXPECT_NE(cipher.substr(0, text.size()), text);
            EXPECT_EQ(CStrUtility::des_d(cipher, key), text);
        }
    }
}

TEST(DesTextCipher, Block_and_key_edges) {
    EXPECT_EQ(CStrUtility::des_e("", "key"), "");
    EXPECT_EQ(CStrUtility::des_d("", "key"), "");
    EXPECT_EQ(CStrUtility::des_e("123456789", "key").size(), 16u);
    // Only the first 8 key bytes count; a short key is padded with zeros.
    EXPECT_EQ(CStrUtility::des_e("text", "12345678abc"), CStrUtility::des_e("text", "12345678xyz"));
    // The explicit length 4 keeps the two zero bytes; without it the string would end after "ab".
    EXPECT_EQ(CStrUtility::des_e("text", "ab"),
              CStrUtility::des_e("text", std::string("ab\0\0", 4)));
    EXPECT_NE(CStrUtility::des_e("text", "ab"), CStrUtility::des_e("text", "ac"));
    // A zero byte in the plain text ends its block on the way back.
    const std::string withZero("ab\0cdefghijk", 12);
    // The 12 bytes split into "ab", a zero, "cdefg" and then "hijk" with padding. The first block
    // comes back as "ab" and the second as "hijk", so "cdefg" is lost.
    EXPECT_EQ(CStrUtility::des_d(CStrUtility::des_e(withZero, "k"), "k"), std::string("abhijk"));
    // A wrong key does not give the text back.
    EXPECT_NE(CStrUtility::des_d(CStrUtility::des_e("secret12", "k1"), "k2"), "secret12");
    // A cut cipher text is padded, never read past.
    const std::string cipher = CStrUtility::des_e("0123456789abcdef", "k");
    // Blocks are decrypted independently, so the first 8 of the 16 cipher bytes are enough for the
    // first 8 characters.
    EXPECT_EQ(CStrUtility::des_d(cipher.substr(0, 8), "k"), "01234567");
    // Eleven bytes are one whole block and three bytes of the next. The resulting text is not
    // compared.
    EXPECT_NO_FATAL_FAILURE(CStrUtility::des_d(cipher.substr(0, 11), "k"));
}

TEST(DesTextCipher, Is_the_text_variant_of_the_block_cipher) {
    const unsigned char key[8] = {'k', 'e', 'y', 0, 0, 0, 0, 0};
    unsigned char block[8];
    DesCipher(key, DesVariant::TextCipher())
        .EncryptBlock(reinterpret_cast<const unsigned char*>("abcdefgh"), block);
    // Cipher bytes may contain zeros and the array has no terminator, so the length is given
    // explicitly.
    EXPECT_EQ(CStrUtility::des_e("abcdefgh", "key"),
              std::string(reinterpret_cast<const char*>(block), 8));
}

}  // namespace
