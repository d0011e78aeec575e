#pragma once

#include <array>
#include <string>

namespace tavrinel {

// The format of the "pass" and "managePass" files: the password's bytes in 8-byte blocks, the
// last block filled up with zero bytes, each block encrypted with standard DES in ECB mode, the
// blocks written one after another (an empty password is an empty file). The 8-byte key is
// taken most significant bit first, as standard DES does.
class PasswordFile {
public:
    using Key = std::array<unsigned char, 8>;

    // The first 8 bytes of the text, zero-filled when shorter.
    static Key KeyFromText(const std::string& text);

    static std::string Encrypt(const std::string& password, const Key& key);
    // Decrypts whole blocks (a trailing partial block is ignored) and returns the text up to
    // the first zero byte.
    static std::string Decrypt(const std::string& encrypted, const Key& key);

    // A missing or unreadable file gives an empty password.
    static std::string Read(const std::string& path, const Key& key);
    // Created with mode 0600; an existing file keeps its mode without group or other bits.
    // False, with the old file unchanged, when it cannot be written.
    static bool Write(const std::string& path, const std::string& password, const Key& key);
};

class AppLog;

// Before a file that holds a secret is read: if group or others can read it, it is narrowed to
// its owner and `log` (when given) gets "[Warning]: '<path>' was readable by other users;
// narrowed to 0600" (or "... could not be narrowed" when the change is refused).
void NarrowSecretFile(const std::string& path, const AppLog* log);

}  // namespace tavrinel
