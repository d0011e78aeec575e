#pragma once

// MD5 from OpenSSL, a reference independent of the agent's own digest code. Link OpenSSL::Crypto.

#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "support/FileBytes.h"

namespace tavrinel::testing {

// The digest of the bytes as 32 lowercase hex digits.
inline std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

inline std::string FileMd5(const std::filesystem::path& path) {
    return Md5Hex(ReadFile(path));
}

}  // namespace tavrinel::testing
