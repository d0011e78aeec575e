#pragma once

#include <cstdint>

// The bit conventions that set the standard DES apart from the text cipher of CStrUtility.
// Both share the FIPS 46 tables, the key schedule and the round function.
struct DesVariant {
    bool lsbFirstBits;     // bytes to bits least significant bit first (text cipher) or MSB first
                           // (standard)
    bool sboxLsbFirst;     // S-box 4-bit outputs written least significant bit first (text cipher)
    bool swapHalvesAtEnd;  // standard DES swaps the halves after round 16; the text cipher does not

    static DesVariant Standard();
    static DesVariant TextCipher();
};

// One DES key, ready to encrypt or decrypt 8-byte blocks (ECB, no padding). The parity bits of
// the key are ignored, as in the standard.
class DesCipher {
public:
    DesCipher(const unsigned char key[8], const DesVariant& variant);

    void EncryptBlock(const unsigned char in[8], unsigned char out[8]) const;
    void DecryptBlock(const unsigned char in[8], unsigned char out[8]) const;

private:
    // Bits are kept in integers with table bit 1 as the most significant of the used width.
    std::uint64_t LoadBlock(const unsigned char bytes[8]) const;
    void StoreBlock(std::uint64_t block, unsigned char bytes[8]) const;
    std::uint32_t Feistel(std::uint32_t right, std::uint64_t roundKey) const;

    DesVariant m_variant;
    std::uint64_t m_roundKeys[16];  // 48 bits each
};
