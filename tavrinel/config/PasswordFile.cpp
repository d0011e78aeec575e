/*
 * Stores a password as DES-encrypted 8-byte blocks in a file of its own and reads it back.
 * Encrypting pads the last block with zero bytes and no length is stored, so decrypting takes the
 * first zero byte as the end of the password. Reading and writing therefore need the same key and
 * the same padding rule. A separate helper restricts the permissions of files that hold secrets
 * and logs the outcome.
 */
#include "tavrinel/config/PasswordFile.h"

#include "halvane/DesCipher.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {

namespace {
constexpr std::size_t kBlock = 8;
// Passwords are short; anything larger is not a password file.
constexpr std::size_t kMaxFileSize = 64 * 1024;
}  // namespace

// Shorter text is filled up with zero bytes, longer text is cut to the key size, so texts that
// differ only after that size give the same key.
PasswordFile::Key PasswordFile::KeyFromText(const std::string& text) {
    Key key{};
    for (std::size_t i = 0; i < key.size() && i < text.size(); ++i) {
        key[i] = static_cast<unsigned char>(text[i]);
    }
    return key;
}

std::string PasswordFile::Encrypt(const std::string& password, const Key& key) {
    const DesCipher cipher(key.data(), DesVariant::Standard());
    std::string encrypted;
    // Rounds up to whole blocks: 9 bytes give (9 + 7) / 8 * 8 = 16. An empty password gives an
    // empty result.
    encrypted.reserve((password.size() + kBlock - 1) / kBlock * kBlock);
    for (std::size_t offset = 0; offset < password.size(); offset += kBlock) {
        // Zeroed anew for each block; these zeros are the padding Decrypt() stops at.
        unsigned char plain[kBlock] = {};
        for (std::size_t i = 0; i < kBlock && offset + i < password.size(); ++i) {
            plain[i] = static_cast<unsigned char>(password[offset + i]);
        }
        unsigned char out[kBlock];
        cipher.EncryptBlock(plain, out);
        encrypted.append(reinterpret_cast<const char*>(out), kBlock);
    }
    return encrypted;
}

std::string PasswordFile::Decrypt(const std::string& encrypted, const Key& key) {
    const DesCipher cipher(key.data(), DesVariant::Standard());
    std::string plainText;
    // Takes whole blocks only; of 20 bytes the last 4 are ignored.
    for (std::size_t offset = 0; offset + kBlock <= encrypted.size(); offset += kBlock) {
        unsigned char in[kBlock];
        for (std::size_t i = 0; i < kBlock; ++i) {
            in[i] = static_cast<unsigned char>(encrypted[offset + i]);
        }
        unsigned char out[kBlock];
        cipher.DecryptBlock(in, out);
        for (unsigned char byte : out) {
            // The end of the password when its length is no multiple of 8. One of exactly 8 bytes
            // has no padding and ends with the loop instead.
            if (byte == 0) return plainText;
            plainText.push_back(static_cast<char>(byte));
        }
    }
    return plainText;
}

std::string PasswordFile::Read(const std::string& path, const Key& key) {
    std::string bytes;
    // A missing, unreadable or too large file reads as an empty password; the caller cannot tell
    // these apart.
    if (ReadWholeFile(path, bytes, kMaxFileSize) != ReadResult::Ok) return {};
    return Decrypt(bytes, key);
}

bool PasswordFile::Write(const std::string& path, const std::string& password, const Key& key) {
    return ReplaceFileContents(path, Encrypt(password, key), FileAccess::Private);
}

void NarrowSecretFile(const std::string& path, const AppLog* log) {
    // Done before the log is looked at, so a null log silences the warning but not the narrowing.
    const NarrowResult result = NarrowToOwner(path);
    if (result == NarrowResult::Private || log == nullptr) return;
    log->WriteLog(
        "[Warning]: '" + path + "' was readable by other users; " +
        (result == NarrowResult::Narrowed ? "narrowed to 0600" : "it could not be narrowed"));
}

}  // namespace tavrinel
