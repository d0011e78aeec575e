#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {

// The text of one initialisation file with the reading rules of the Windows private-profile
// functions that our settings files come from:
// - "[name]" starts a section; a "[" line without "]" starts a section no lookup can name, so
//   its keys read as missing. Section and key names match without regard to letter case.
// - "key=value" lines; blanks around the key and the value are ignored, as is one pair of
//   matching quotes ('...' or "...") around the value. Lines without "=" are ignored.
// - The first occurrence wins when a section or key is duplicated, and a write changes that
//   same occurrence, so the value read is always the one last written.
// - A UTF-8 byte-order mark and CR LF line ends read like plain LF text.
// A change rewrites one line or inserts one; every other byte stays as it was.
class IniDocument {
public:
    // At most this many bytes of a string value are read (a 128-byte buffer on Windows).
    static constexpr std::size_t kMaxValueLength = 127;

    IniDocument() = default;
    explicit IniDocument(std::string text);

    const std::string& text() const { return m_text; }

    // The value, cut to `maxLength` bytes (and at a NUL byte), or `fallback` when missing.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& fallback,
                          std::size_t maxLength = kMaxValueLength) const;
    // Signed decimal with leading digits read ("12abc" is 12); `fallback` when the key is
    // missing, holds no number, or the number does not fit in 32 bits.
    int GetInt(const std::string& section, const std::string& key, int fallback) const;
    // Any non-zero integer is true.
    bool GetBool(const std::string& section, const std::string& key, bool fallback) const;

    // Sets one key: rewrites its line, or adds it at the end of its section, or adds the
    // section at the end of the text. New lines take the line end of the text's first line
    // (LF for a new text). False, with nothing changed, for names or values the format cannot
    // hold (line breaks, NUL, "=" in a key, "]" in a section, empty names).
    bool Set(const std::string& section, const std::string& key, const std::string& value);

private:
    struct Line {
        std::size_t begin;  // first byte of the content
        std::size_t end;    // one past the content, before the line end
        std::size_t next;   // first byte of the next line
    };
    struct KeyMatch {
        bool found = false;
        std::size_t lineIndex = 0;
        std::string value;
    };

    void SplitLines();
    bool FindKey(const std::string& section, const std::string& key, KeyMatch& match) const;
    // Index of the last non-blank line of the first section with that name, or -1 when absent.
    long FindSectionTail(const std::string& section) const;
    std::string LineEnd() const;

    std::string m_text;
    std::vector<Line> m_lines;
};

// A settings file on disk, read and written the way the Windows private-profile functions do:
// each read opens the file anew (a missing or unreadable file gives the defaults), each write
// changes one key and keeps the rest of the file byte for byte. A write creates the file when
// it is missing and replaces it atomically, so a failed write never truncates it.
class IniFile {
public:
    // Larger files are treated as unreadable: defaults on read, refused writes.
    static constexpr std::size_t kMaxFileSize = 64 * 1024 * 1024;

    explicit IniFile(std::string path = {}, FileAccess access = FileAccess::Shared);

    const std::string& path() const { return m_path; }

    // The file as it is now; an empty document when it is missing or unreadable.
    IniDocument Load() const;

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    int ReadInt(const std::string& section, const std::string& key, int fallback) const;
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

    // True when the file holds the new value. Integers are written "%d", booleans "1" or "0".
    bool WriteString(const std::string& section, const std::string& key,
                     const std::string& value) const;
    bool WriteInt(const std::string& section, const std::string& key, int value) const;
    bool WriteBool(const std::string& section, const std::string& key, bool value) const;
    // Several keys of one section in order, as one replacement of the file.
    bool WriteStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& values) const;

private:
    std::string m_path;
    FileAccess m_access;
};

}  // namespace tavrinel
