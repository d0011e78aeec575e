/*
 * Reads and edits INI text in place, keeping the original bytes as the single source of truth. A
 * document holds the text plus a table of line offsets; each lookup parses the lines again from
 * the top, and each edit changes the text and then rebuilds the table. The file class keeps no
 * content between calls: a read loads a fresh document, and a write loads, edits in memory and
 * replaces the file as a whole. Two writers at once are not coordinated here, so the later
 * replacement wins.
 */
#include "tavrinel/config/IniFile.h"

#include <climits>
#include <cstdint>

namespace tavrinel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Folds A to Z only, whatever the locale, so the bytes of UTF-8 names are compared exactly.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool HasLineBreakOrNul(const std::string& text) {
    // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
    // string would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// BrokenHeader is kept apart from Other because it still ends the section before it.
enum class LineKind { Other, Header, BrokenHeader, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string name;   // section name or key
    std::string value;  // raw value of a key line, trimmed
};

// Classifies one line without its line end. There is no comment syntax: "; User=bob" is a key
// named "; User", which simply never matches "User".
ParsedLine Parse(const std::string& content) {
    ParsedLine parsed;
    std::string line = Trim(content);
    if (line.empty()) return parsed;
    if (line[0] == '[') {
        // The last "]" closes the name, and text after it is ignored: "[DicomWeb] main" names
        // "DicomWeb".
        std::string::size_type close = line.rfind(']');
        if (close == std::string::npos) {
            parsed.kind = LineKind::BrokenHeader;
            return parsed;
        }
        parsed.kind = LineKind::Header;
        parsed.name = Trim(line.substr(1, close - 1));
        return parsed;
    }
    // The first "=" splits the line, so a value may contain more of them: "a=b=c" is key "a" with
    // value "b=c".
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = Trim(line.substr(0, equals));
    parsed.value = Trim(line.substr(equals + 1));
    return parsed;
}

// The NUL cut comes first, so the quotes are judged on what is left. One pair goes and inner
// blanks stay; a lone quote character is too short to be a pair and is kept.
std::string CleanValue(std::string value) {
    std::string::size_type nul = value.find('\0');
    if (nul != std::string::npos) value.resize(nul);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// Signed decimal from the start of the text; false when there is no digit or it overflows.
bool ParseLeadingInt(const std::string& text, int& result) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Wider than int so that the magnitude of INT_MIN, 2147483648, fits before the sign is
    // applied.
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Leaving at the first excess digit also keeps very long digit runs from overflowing the
        // 64-bit value. One above INT_MAX is let through for the negative case; the range check
        // below refuses it when positive.
        if (magnitude > static_cast<std::int64_t>(INT_MAX) + 1) return false;
    }
    if (digits == 0) return false;
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT_MAX || value < INT_MIN) return false;
    result = static_cast<int>(value);
    return true;
}

}  // namespace

IniDocument::IniDocument(std::string text) : m_text(std::move(text)) {
    SplitLines();
}

// Records offsets, not pointers, so a copied document stays valid. "a=1\r\nb=2" gives {0,3,5} and
// {5,8,8}; `next` equal to `end` marks a last line without a line end, which Set() relies on.
void IniDocument::SplitLines() {
    m_lines.clear();
    std::size_t pos = 0;
    // A mark left in the first line would hide its "[" from Parse(), and the first section would
    // not be found.
    if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < m_text.size()) {
        std::size_t newline = m_text.find('\n', pos);
        Line line{pos, newline == std::string::npos ? m_text.size() : newline,
                  newline == std::string::npos ? m_text.size() : newline + 1};
        if (line.end > line.begin && m_text[line.end - 1] == '\r') --line.end;
        m_lines.push_back(line);
        pos = line.next;
    }
}

// Returns the first matching key in text order. A repeated section is searched as well: if the
// first [A] lacks the key, a later [A] can supply it. `match` is untouched on false.
bool IniDocument::FindKey(const std::string& section, const std::string& key,
                          KeyMatch& match) const {
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        ParsedLine parsed =
            Parse(m_text.substr(m_lines[i].begin, m_lines[i].end - m_lines[i].begin));
        if (parsed.kind == LineKind::Header) {
            inSection = SameName(parsed.name, section);
        } else if (parsed.kind == LineKind::BrokenHeader) {
            inSection = false;
        } else if (parsed.kind == LineKind::Key && inSection && SameName(parsed.name, key)) {
            match.found = true;
            match.lineIndex = i;
            match.value = std::move(parsed.value);
            return true;
        }
    }
    return false;
}

long IniDocument::FindSectionTail(const std::string& section) const {
    long tail = -1;
    // Starts at the header itself, so an empty section still yields a place to insert. Blank lines
    // do not move the tail: for "[A]", "x=1", "", "[B]" it is 1, and a new key lands before the
    // separating blank line.
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        ParsedLine parsed =
            Parse(m_text.substr(m_lines[i].begin, m_lines[i].end - m_lines[i].begin));
        const bool header =
            parsed.kind == LineKind::Header || parsed.kind == LineKind::BrokenHeader;
        if (tail >= 0 && header) break;
        if (tail < 0) {
            if (parsed.kind == LineKind::Header && SameName(parsed.name, section)) {
                tail = static_cast<long>(i);
            }
        } else if (!Trim(m_text.substr(m_lines[i].begin, m_lines[i].end - m_lines[i].begin))
                        .empty()) {
            tail = static_cast<long>(i);
        }
    }
    return tail;
}

std::string IniDocument::LineEnd() const {
    // Only the first line end is looked at; the test for position 0 guards the access to the byte
    // before it.
    std::string::size_type newline = m_text.find('\n');
    if (newline != std::string::npos && newline > 0 && m_text[newline - 1] == '\r') return "\r\n";
    return "\n";
}

std::string IniDocument::GetString(const std::string& section, const std::string& key,
                                   const std::string& fallback, std::size_t maxLength) const {
    KeyMatch match;
    std::string value = FindKey(section, key, match) ? CleanValue(match.value) : fallback;
    // The limit counts bytes and applies to the fallback too.
    if (value.size() > maxLength) value.resize(maxLength);
    return value;
}

int IniDocument::GetInt(const std::string& section, const std::string& key, int fallback) const {
    KeyMatch match;
    if (!FindKey(section, key, match)) return fallback;
    int value = 0;
    return ParseLeadingInt(CleanValue(match.value), value) ? value : fallback;
}

// Words are not understood: "true" holds no digit and gives the fallback, while "2" and "-1" are
// true.
bool IniDocument::GetBool(const std::string& section, const std::string& key, bool fallback) const {
    return GetInt(section, key, fallback ? 1 : 0) != 0;
}

bool IniDocument::Set(const std::string& section, const std::string& key,
                      const std::string& value) {
    // Everything is refused before the text is touched. A key starting with "[" would be read back
    // as a header; the emptiness test comes earlier, so front() has a character to look at.
    if (Trim(section).empty() || Trim(key).empty() || HasLineBreakOrNul(section) ||
        HasLineBreakOrNul(key) || HasLineBreakOrNul(value) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
        key.front() == '[') {
        return false;
    }
    const std::string entry = key + "=" + value;
    const std::string lineEnd = LineEnd();
    KeyMatch match;
    if (FindKey(section, key, match)) {
        const Line& line = m_lines[match.lineIndex];
        // Replaces the content up to `end` only, so the line keeps its own line end even in a file
        // that mixes both kinds.
        m_text.replace(line.begin, line.end - line.begin, entry);
    } else if (long tail = FindSectionTail(section); tail >= 0) {
        const Line& line = m_lines[static_cast<std::size_t>(tail)];
        const bool hasLineEnd = line.next > line.end;
        // A last line without a line end needs one first, or the entry would join it: "[A]\nx=1"
        // plus y=2 becomes "[A]\nx=1\ny=2\n".
        m_text.insert(line.next, (hasLineEnd ? "" : lineEnd) + entry + lineEnd);
    } else {
        if (!m_text.empty() && m_text.back() != '\n') m_text += lineEnd;
        m_text += "[" + section + "]" + lineEnd + entry + lineEnd;
    }
    // The edit may have shifted offsets and added lines, so the table must be rebuilt before the
    // next lookup.
    SplitLines();
    return true;
}

IniFile::IniFile(std::string path, FileAccess access) : m_path(std::move(path)), m_access(access) {}

IniDocument IniFile::Load() const {
    std::string bytes;
    // A missing and an unreadable file look the same to readers; WriteStrings() does its own read
    // because it has to tell them apart.
    if (m_path.empty() || ReadWholeFile(m_path, bytes, kMaxFileSize) != ReadResult::Ok)
        return IniDocument();
    return IniDocument(std::move(bytes));
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
    return Load().GetString(section, key, fallback);
}

int IniFile::ReadInt(const std::string& section, const std::string& key, int fallback) const {
    return Load().GetInt(section, key, fallback);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
    return Load().GetBool(section, key, fallback);
}

bool IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) const {
    return WriteStrings(section, {{key, value}});
}

bool IniFile::WriteInt(const std::string& section, const std::string& key, int value) const {
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string& section, const std::string& key, bool value) const {
    return WriteString(section, key, value ? "1" : "0");
}

// The other writers end up here. All keys are set in memory first, so one refused key or value
// leaves the file as it was, with none of the others written.
bool IniFile::WriteStrings(const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& values) const {
    if (m_path.empty()) return false;
    std::string bytes;
    ReadResult read = ReadWholeFile(m_path, bytes, kMaxFileSize);
    // An existing file we cannot read must not be replaced by one holding only the new key.
    if (read == ReadResult::Unreadable) return false;
    // Copies `bytes`, because the unedited text is compared with the result below.
    IniDocument document(bytes);
    for (const auto& [key, value] : values) {
        if (!document.Set(section, key, value)) return false;
    }
    // Nothing is written when the file already holds these values. A missing file does not take
    // this exit, so it gets created.
    if (read == ReadResult::Ok && document.text() == bytes) return true;
    return ReplaceFileContents(m_path, document.text(), m_access);
}

}  // namespace tavrinel
