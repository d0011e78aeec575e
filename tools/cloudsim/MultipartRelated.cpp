/*
 * Parses a Content-Type header and splits a multipart body into its parts. A caller first takes
 * the boundary from ParseContentType's parameters and then passes it to SplitMultipart. The parts
 * are given as offsets and lengths into the caller's body, so no content is copied. Both functions
 * return false on malformed input, and their outputs may then be partly filled.
 */
#include "MultipartRelated.h"

#include <algorithm>
#include <cctype>

namespace cloudsim {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // Taking the character as unsigned matters, because std::tolower is undefined for negative
    // values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// True when `text` lies in the body at `at`; never reads past the end.
bool HasAt(std::string_view body, std::size_t at, std::string_view text) {
    return at <= body.size() && body.substr(at).substr(0, text.size()) == text;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// For 'multipart/related; type="application/dicom"; boundary=B1' the media type is
// "multipart/related" and the parameters are type and boundary. Names are lower-cased, but values
// keep their case because a boundary must match the body exactly. A repeated name keeps its last
// value.
bool ParseContentType(std::string_view header, std::string& mediaType,
                      std::map<std::string, std::string>& parameters) {
    parameters.clear();
    std::size_t semicolon = header.find(';');
    mediaType = Lower(Trim(header.substr(0, semicolon)));
    if (mediaType.empty() || mediaType.find('/') == std::string::npos) return false;
    std::size_t position = semicolon;
    // At the top of each turn position stands on a ";", or is npos when the header is used up.
    while (position != std::string_view::npos && position < header.size()) {
        ++position;  // past ';'
        const std::size_t equals = header.find('=', position);
        if (equals == std::string_view::npos) {
            // a trailing ";" with nothing after it is tolerated
            return Trim(header.substr(position)).empty();
        }
        const std::string name = Lower(Trim(header.substr(position, equals - position)));
        if (name.empty()) return false;
        std::size_t at = equals + 1;
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
        std::string value;
        // Inside quotes a ";" is part of the value, and a backslash makes the next character
        // literal, so an escaped quote does not end it.
        if (at < header.size() && header[at] == '"') {
            ++at;
            while (at < header.size() && header[at] != '"') {
                if (header[at] == '\\' && at + 1 < header.size()) ++at;
                value += header[at++];
            }
            if (at >= header.size()) return false;  // unterminated quote
            ++at;
            while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
            if (at < header.size() && header[at] != ';') return false;
            position = at < header.size() ? at : std::string_view::npos;
        } else {
            const std::size_t end = header.find(';', at);
            // When no ";" follows, end is npos and substr cuts the oversized count at the end of
            // the header.
            value = std::string(Trim(header.substr(at, end - at)));
            position = end;
        }
        parameters[name] = value;
    }
    return true;
}

bool SplitMultipart(std::string_view body, std::string_view boundary,
                    std::vector<BodyPart>& parts) {
    parts.clear();
    // An empty boundary would make a bare "--" the delimiter.
    if (boundary.empty() || boundary.size() > 70) return false;
    const std::string delimiter = "--" + std::string(boundary);
    // The first delimiter may follow a preamble; later ones always start a line.
    std::size_t at = 0;
    if (!HasAt(body, 0, delimiter)) {
        at = body.find("\r\n" + delimiter);
        if (at == std::string_view::npos) return false;
        // Skips the line break, so that at stands on the delimiter's first dash, as the loop
        // expects on every turn.
        at += 2;
    }
    const std::string next = "\r\n" + delimiter;
    while (true) {
        at += delimiter.size();
        // The only successful way out: a body without the closing delimiter is refused, and
        // whatever follows it is ignored.
        if (HasAt(body, at, "--")) return true;  // closing delimiter
        // transport padding, then the line end
        while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
        if (!HasAt(body, at, "\r\n")) return false;
        at += 2;
        const std::size_t headerEnd = body.find("\r\n\r\n", at);
        // A blank line straight after the delimiter means the part has no headers. Without this
        // case the search for the end of the headers would run on into the content.
        const bool noHeaders = HasAt(body, at, "\r\n");
        if (!noHeaders && headerEnd == std::string_view::npos) return false;
        BodyPart part;
        const std::size_t contentStart = noHeaders ? at + 2 : headerEnd + 4;
        std::string_view headers = noHeaders ? std::string_view() : body.substr(at, headerEnd - at);
        // Lines without a colon and headers other than Content-Type are passed over; contentType
        // stays empty when none is given.
        while (!headers.empty()) {
            const std::size_t lineEnd = headers.find("\r\n");
            const std::string_view line = headers.substr(0, lineEnd);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos &&
                Lower(Trim(line.substr(0, colon))) == "content-type") {
                part.contentType = std::string(Trim(line.substr(colon + 1)));
            }
            headers = lineEnd == std::string_view::npos ? std::string_view()
                                                        : headers.substr(lineEnd + 2);
        }
        // The line break before a delimiter belongs to the delimiter, not to the content. In
        // "--b\r\n\r\nhi\r\n--b--" the content starts at 7, the break is found at 9, so the length
        // is 2, and the next turn starts at 11.
        const std::size_t end = body.find(next, contentStart);
        if (end == std::string_view::npos) return false;
        part.offset = contentStart;
        part.length = end - contentStart;
        parts.push_back(part);
        at = end + 2;
    }
}

}  // namespace cloudsim
