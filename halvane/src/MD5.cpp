/*
 * Computes MD5 digests and turns them into hex digits. Bytes go in through update(), which gathers
 * 64-byte blocks in buffer, has transform() mix each full block into state, and keeps the running
 * bit total in count. finalize() appends the padding and that total, then copies state into
 * digest. The order is therefore init(), any number of update() calls, finalize(), then reading
 * the digest; the static helpers at the end run this sequence on a local object.
 */
#include "halvane/MD5.h"

#include <cstring>

namespace {

// The exported round functions could be interposed by another library, which would stop the
// compiler from inlining them; transform() uses these local copies instead.
inline std::uint32_t Rotl(std::uint32_t x, unsigned int n) {
    // n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
    // value. The shifts used here run from 4 to 23.
    return (x << n) | (x >> (32 - n));
}
// Takes the bit of y where x has a 1 and the bit of z where x has a 0, without computing ~x.
inline std::uint32_t Fn(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return z ^ (x & (y ^ z));
}
// The same choice as Fn with z as the selector: x where z has a 1, y where it has a 0.
inline std::uint32_t Gn(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (z & (x ^ y));
}
inline std::uint32_t Hn(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
inline std::uint32_t In(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

// Round is a template argument rather than a run-time pointer, so each instance knows its function
// at compile time.
template <std::uint32_t (*Round)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t x, unsigned int s, std::uint32_t ac) {
    // The sum has to wrap modulo 2^32, which unsigned arithmetic guarantees. b is added after the
    // rotation, so it is not rotated itself.
    a = Rotl(a + Round(b, c, d) + x + ac, s) + b;
}

}  // namespace

std::uint32_t MD5_::rotate_left(std::uint32_t x, unsigned int n) {
    return Rotl(x, n);
}
std::uint32_t MD5_::F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return Fn(x, y, z);
}
std::uint32_t MD5_::G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return Gn(x, y, z);
}
std::uint32_t MD5_::H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return Hn(x, y, z);
}
std::uint32_t MD5_::I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return In(x, y, z);
}
void MD5_::FF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
              unsigned int s, std::uint32_t ac) {
    Step<Fn>(a, b, c, d, x, s, ac);
}
void MD5_::GG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
              unsigned int s, std::uint32_t ac) {
    Step<Gn>(a, b, c, d, x, s, ac);
}
void MD5_::HH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
              unsigned int s, std::uint32_t ac) {
    Step<Hn>(a, b, c, d, x, s, ac);
}
void MD5_::II(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
              unsigned int s, std::uint32_t ac) {
    Step<In>(a, b, c, d, x, s, ac);
}

MD5_::MD5_() {
    init();
}

// Also prepares a finished object for a new message, because it clears the flag that makes
// update() ignore input.
void MD5_::init() {
    finalized = false;
    count[0] = count[1] = 0;
    state[0] = 0x67452301u;
    state[1] = 0xefcdab89u;
    state[2] = 0x98badcfeu;
    state[3] = 0x10325476u;
    memset(buffer, 0, sizeof(buffer));
    memset(digest, 0, sizeof(digest));
}

void MD5_::update(const unsigned char* input, unsigned int length) {
    // Input after finalize() is ignored. A zero length returns before input is read, so input may
    // be null then.
    if (finalized || length == 0) return;
    // count is in bits: after 70 bytes count[0] is 560, 560 >> 3 is 70, and its low six bits give
    // 6, the next free place in buffer.
    unsigned int index = (count[0] >> 3) & 0x3F;
    // The shift loses the top three bits of length; length >> 29 below adds them to the high word.
    const std::uint32_t bits = length << 3;
    count[0] += bits;
    // An unsigned sum smaller than one of its addends has wrapped, so it carries into the high
    // word.
    if (count[0] < bits) ++count[1];
    count[1] += length >> 29;

    const unsigned int partLength = 64 - index;
    unsigned int i = 0;
    // With index 60 and length 200, 4 bytes complete the buffered block, three blocks are then
    // hashed straight from input (i goes 4, 68, 132, 196), and the last 4 bytes stay in buffer.
    if (length >= partLength) {
        memcpy(buffer + index, input, partLength);
        transform(buffer);
        for (i = partLength; i + 63 < length; i += 64) transform(input + i);
        index = 0;
    }
    memcpy(buffer + index, input + i, length - i);
}

void MD5_::finalize() {
    if (finalized) return;
    static const unsigned char kPadding[64] = {0x80};
    unsigned char bits[8];
    // The length must be saved before padding, because update() counts the padding bytes as well.
    encode(bits, count, 8);
    const unsigned int index = (count[0] >> 3) & 0x3F;
    // Padding brings the block to 56 bytes, leaving 8 for the length. Index 3 needs 53 bytes;
    // index 60 has no room left, so 120 - 60 = 60 bytes run into a second block. The result is 1
    // to 64, which kPadding can supply.
    const unsigned int padLength = index < 56 ? 56 - index : 120 - index;
    update(kPadding, padLength);
    // These 8 bytes complete the block, so this call runs the last transform() before state is
    // read.
    update(bits, 8);
    encode(digest, state, 16);
    memset(buffer, 0, sizeof(buffer));
    // Set last, since both update() calls above would otherwise return without doing anything.
    finalized = true;
}

// Gives 16 zero bytes until finalize() has run, because init() clears digest.
void MD5_::raw_digest(unsigned char* out) const {
    std::memcpy(out, digest, 16);
}

// Reads exactly 64 bytes, either from buffer or directly from the caller's input. The four working
// variables swap roles from step to step instead of moving their values.
void MD5_::transform(const unsigned char block[64]) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t x[16];
    decode(x, block, 64);

    Step<Fn>(a, b, c, d, x[0], 7, 0xd76aa478u);
    Step<Fn>(d, a, b, c, x[1], 12, 0xe8c7b756u);
    Step<Fn>(c, d, a, b, x[2], 17, 0x242070dbu);
    Step<Fn>(b, c, d, a, x[3], 22, 0xc1bdceeeu);
    Step<Fn>(a, b, c, d, x[4], 7, 0xf57c0fafu);
    Step<Fn>(d, a, b, c, x[5], 12, 0x4787c62au);
    Step<Fn>(c, d, a, b, x[6], 17, 0xa8304613u);
    Step<Fn>(b, c, d, a, x[7], 22, 0xfd469501u);
    Step<Fn>(a, b, c, d, x[8], 7, 0x698098d8u);
    Step<Fn>(d, a, b, c, x[9], 12, 0x8b44f7afu);
    Step<Fn>(c, d, a, b, x[10], 17, 0xffff5bb1u);
    Step<Fn>(b, c, d, a, x[11], 22, 0x895cd7beu);
    Step<Fn>(a, b, c, d, x[12], 7, 0x6b901122u);
    Step<Fn>(d, a, b, c, x[13], 12, 0xfd987193u);
    Step<Fn>(c, d, a, b, x[14], 17, 0xa679438eu);
    Step<Fn>(b, c, d, a, x[15], 22, 0x49b40821u);

    // The rounds differ in their word order: this one starts at x[1] and goes on by 5 modulo 16
    // (1, 6, 11, 0), the next starts at 5 and goes on by 3, the last starts at 0 and goes on by 7.
    Step<Gn>(a, b, c, d, x[1], 5, 0xf61e2562u);
    Step<Gn>(d, a, b, c, x[6], 9, 0xc040b340u);
    Step<Gn>(c, d, a, b, x[11], 14, 0x265e5a51u);
    Step<Gn>(b, c, d, a, x[0], 20, 0xe9b6c7aau);
    Step<Gn>(a, b, c, d, x[5], 5, 0xd62f105du);
    Step<Gn>(d, a, b, c, x[10], 9, 0x02441453u);
    Step<Gn>(c, d, a, b, x[15], 14, 0xd8a1e681u);
    Step<Gn>(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    Step<Gn>(a, b, c, d, x[9], 5, 0x21e1cde6u);
    Step<Gn>(d, a, b, c, x[14], 9, 0xc33707d6u);
    Step<Gn>(c, d, a, b, x[3], 14, 0xf4d50d87u);
    Step<Gn>(b, c, d, a, x[8], 20, 0x455a14edu);
    Step<Gn>(a, b, c, d, x[13], 5, 0xa9e3e905u);
    Step<Gn>(d, a, b, c, x[2], 9, 0xfcefa3f8u);
    Step<Gn>(c, d, a, b, x[7], 14, 0x676f02d9u);
    Step<Gn>(b, c, d, a, x[12], 20, 0x8d2a4c8au);

    Step<Hn>(a, b, c, d, x[5], 4, 0xfffa3942u);
    Step<Hn>(d, a, b, c, x[8], 11, 0x8771f681u);
    Step<Hn>(c, d, a, b, x[11], 16, 0x6d9d6122u);
    Step<Hn>(b, c, d, a, x[14], 23, 0xfde5380cu);
    Step<Hn>(a, b, c, d, x[1], 4, 0xa4beea44u);
    Step<Hn>(d, a, b, c, x[4], 11, 0x4bdecfa9u);
    Step<Hn>(c, d, a, b, x[7], 16, 0xf6bb4b60u);
    Step<Hn>(b, c, d, a, x[10], 23, 0xbebfbc70u);
    Step<Hn>(a, b, c, d, x[13], 4, 0x289b7ec6u);
    Step<Hn>(d, a, b, c, x[0], 11, 0xeaa127fau);
    Step<Hn>(c, d, a, b, x[3], 16, 0xd4ef3085u);
    Step<Hn>(b, c, d, a, x[6], 23, 0x04881d05u);
    Step<Hn>(a, b, c, d, x[9], 4, 0xd9d4d039u);
    Step<Hn>(d, a, b, c, x[12], 11, 0xe6db99e5u);
    Step<Hn>(c, d, a, b, x[15], 16, 0x1fa27cf8u);
    Step<Hn>(b, c, d, a, x[2], 23, 0xc4ac5665u);

    Step<In>(a, b, c, d, x[0], 6, 0xf4292244u);
    Step<In>(d, a, b, c, x[7], 10, 0x432aff97u);
    Step<In>(c, d, a, b, x[14], 15, 0xab9423a7u);
    Step<In>(b, c, d, a, x[5], 21, 0xfc93a039u);
    Step<In>(a, b, c, d, x[12], 6, 0x655b59c3u);
    Step<In>(d, a, b, c, x[3], 10, 0x8f0ccc92u);
    Step<In>(c, d, a, b, x[10], 15, 0xffeff47du);
    Step<In>(b, c, d, a, x[1], 21, 0x85845dd1u);
    Step<In>(a, b, c, d, x[8], 6, 0x6fa87e4fu);
    Step<In>(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    Step<In>(c, d, a, b, x[6], 15, 0xa3014314u);
    Step<In>(b, c, d, a, x[13], 21, 0x4e0811a1u);
    Step<In>(a, b, c, d, x[4], 6, 0xf7537e82u);
    Step<In>(d, a, b, c, x[11], 10, 0xbd3af235u);
    Step<In>(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    Step<In>(b, c, d, a, x[9], 21, 0xeb86d391u);

    // Adding to the old state, not replacing it, makes the result depend on all earlier blocks.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Writes words low byte first whatever the host's byte order: 0x67452301 becomes 01 23 45 67.
// length counts bytes and must be a multiple of 4.
void MD5_::encode(unsigned char* out, const std::uint32_t* in, unsigned int length) {
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i] & 0xFF);
        out[j + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xFF);
        out[j + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xFF);
        out[j + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xFF);
    }
}

// Inverse of encode(). It reads single bytes, so in needs no alignment; the casts come before the
// shifts so that a high byte is not shifted into the sign bit of an int.
void MD5_::decode(std::uint32_t* out, const unsigned char* in, unsigned int length) {
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4) {
        out[i] = static_cast<std::uint32_t>(in[j]) | (static_cast<std::uint32_t>(in[j + 1]) << 8) |
                 (static_cast<std::uint32_t>(in[j + 2]) << 16) |
                 (static_cast<std::uint32_t>(in[j + 3]) << 24);
    }
}

void MD5_::memcpy(unsigned char* out, const unsigned char* in, unsigned int length) {
    if (length) std::memcpy(out, in, length);
}

void MD5_::memset(unsigned char* out, unsigned char value, unsigned int length) {
    std::memset(out, value, length);
}

// Produces values 0 to 15, not characters, high half first: 0xA7 gives 10, 7.
void MD5_::_16bto32b(const unsigned char in[16], unsigned char out[32]) {
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<unsigned char>(in[i] >> 4);
        out[2 * i + 1] = static_cast<unsigned char>(in[i] & 0x0F);
    }
}

// Writes no terminator and returns the number of digits. The short form is the middle of the
// digest: digits 8 to 23, taken from bytes 4 to 11.
unsigned int MD5_::hexDigits(const unsigned char digest[16], char* out, bool shortForm,
                             bool upperCase) {
    const char* hex = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned char nibbles[32];
    _16bto32b(digest, nibbles);
    const unsigned int first = shortForm ? 8 : 0;
    const unsigned int count = shortForm ? 16 : 32;
    for (unsigned int i = 0; i < count; ++i) out[i] = hex[nibbles[first + i]];
    return count;
}

// out needs room for 33 characters. hexDigits() fills it and returns 32, which is the index of the
// terminator.
char* MD5_::MD5Str(const char* text, char* out, bool upperCase) {
    if (text == nullptr) text = "";
    MD5_ md5;
    md5.update(reinterpret_cast<const unsigned char*>(text),
               static_cast<unsigned int>(std::strlen(text)));
    md5.finalize();
    out[hexDigits(md5.digest, out, false, upperCase)] = '\0';
    return out;
}

std::string MD5_::getMD5Str(const char* text, bool shortForm, bool upperCase) {
    char hex[33];
    MD5Str(text, hex, upperCase);
    // Offset 8 and length 16 must match the short form in hexDigits().
    return shortForm ? std::string(hex + 8, 16) : std::string(hex, 32);
}

// Writes 16 or 32 characters and, unlike MD5Str(), no terminator, so the caller must go by the
// count.
char* MD5_::getMD5(const unsigned char* data, unsigned int length, char* out, bool shortForm,
                   bool upperCase) {
    MD5_ md5;
    md5.update(data, length);
    md5.finalize();
    hexDigits(md5.digest, out, shortForm, upperCase);
    return out;
}
