#pragma once

#include <cstdint>
#include <string>

// MD5 digests (RFC 1321) and their hexadecimal text. Copying copies the whole state.
class MD5_ {
public:
    MD5_();

    // Feeds bytes; ignored after finalize().
    void update(const unsigned char* input, unsigned int length);
    // Pads, appends the bit length and fills the digest; a second call does nothing.
    void finalize();
    // Copies the 16 digest bytes (valid after finalize()).
    void raw_digest(unsigned char* out) const;

    // MD5 of the C string's bytes as 32 hex digits and a terminating zero; out holds >= 33 bytes.
    static char* MD5Str(const char* text, char* out, bool upperCase);
    // The 32 digits of MD5Str, or with shortForm only the middle 16 (digest bytes 4 to 11).
    static std::string getMD5Str(const char* text, bool shortForm, bool upperCase);
    // MD5 of exactly `length` bytes as 32 (or, with shortForm, the middle 16) hex digits copied
    // to out without a terminating zero.
    static char* getMD5(const unsigned char* data, unsigned int length, char* out, bool shortForm,
                        bool upperCase);

private:
    void init();
    void transform(const unsigned char block[64]);
    static void encode(unsigned char* out, const std::uint32_t* in, unsigned int length);
    static void decode(std::uint32_t* out, const unsigned char* in, unsigned int length);
    static void memcpy(unsigned char* out, const unsigned char* in, unsigned int length);
    static void memset(unsigned char* out, unsigned char value, unsigned int length);
    // Splits 16 bytes into 32 values of four bits, high half first.
    static void _16bto32b(const unsigned char in[16], unsigned char out[32]);

    // The round functions of RFC 1321 (transform() uses inlined copies of them).
    static std::uint32_t rotate_left(std::uint32_t x, unsigned int n);
    static std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z);
    static std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z);
    static std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z);
    static std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z);
    static void FF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, unsigned int s, std::uint32_t ac);
    static void GG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, unsigned int s, std::uint32_t ac);
    static void HH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, unsigned int s, std::uint32_t ac);
    static void II(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, unsigned int s, std::uint32_t ac);
    // Digest as hex text: 32 digits, or the middle 16 when shortForm.
    static unsigned int hexDigits(const unsigned char digest[16], char* out, bool shortForm,
                                  bool upperCase);

    std::uint32_t state[4];
    std::uint32_t count[2];  // message length in bits, low word first
    unsigned char buffer[64];
    unsigned char digest[16];
    bool finalized;
};
