/*
 * Produces a multipart/related body piece by piece from open files, so they need not fit in
 * memory, while its total length is known beforehand. The constructor lays out segments of header
 * text and file data, and Read walks through them by segment and offset. File data is searched for
 * the delimiter on the way; a hit or a short read ends the body and sets a flag for the caller.
 */
#include "tavrinel/cloud/dicomweb/MultipartDicomBody.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace tavrinel {

// m_delimiter is built from the member because the parameter has been moved from, so m_boundary
// must be declared before it. Two files give five segments: head, file, head, file, close.
MultipartDicomBody::MultipartDicomBody(std::vector<Part> parts, std::string boundary)
    : m_parts(std::move(parts)), m_boundary(std::move(boundary)), m_delimiter("--" + m_boundary) {
    for (std::size_t index = 0; index < m_parts.size(); ++index) {
        Segment head;
        head.text = (index == 0 ? "" : "\r\n") + m_delimiter +
                    "\r\nContent-Type: application/dicom\r\n\r\n";
        head.size = head.text.size();
        m_segments.push_back(head);
        Segment file;
        file.part = static_cast<int>(index);
        file.size = m_parts[index].size;
        m_segments.push_back(file);
    }
    Segment close;
    close.text = "\r\n" + m_delimiter + "--\r\n";
    close.size = close.text.size();
    m_segments.push_back(close);
    for (const Segment& segment : m_segments) m_length += segment.size;
}

std::string MultipartDicomBody::NewBoundary() {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device source;
    std::string boundary = "tavrinel-";
    // The modulus matches the 36 characters of kDigits. With the prefix the boundary has 49
    // characters, all of them usable unquoted in the header.
    for (int i = 0; i < 40; ++i) boundary += kDigits[source() % 36];
    return boundary;
}

std::string MultipartDicomBody::ContentType() const {
    return "multipart/related; type=\"application/dicom\"; boundary=" + m_boundary;
}

bool MultipartDicomBody::Rewind() {
    for (const Part& part : m_parts) {
        if (std::fseek(part.stream, 0, SEEK_SET) != 0) return false;
    }
    m_segment = 0;
    m_offset = 0;
    m_tail.clear();
    return true;
}

// Fills the buffer across segment borders; true with nothing produced marks the end. With an
// 88-byte head and room for 128 bytes, the first call gives the head and 40 bytes of the file.
bool MultipartDicomBody::Read(char* buffer, std::size_t capacity, std::size_t& produced) {
    produced = 0;
    while (produced < capacity && m_segment < m_segments.size()) {
        const Segment& segment = m_segments[m_segment];
        const std::uint64_t left = segment.size - m_offset;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity - produced));
        if (segment.part < 0) {
            std::memcpy(buffer + produced, segment.text.data() + m_offset, want);
        } else {
            const Part& part = m_parts[static_cast<std::size_t>(segment.part)];
            // The stream may stand at its end after measuring, or midway after an earlier attempt.
            // The tail is dropped because header text separates this file from the previous one.
            if (m_offset == 0) {
                m_tail.clear();
                if (std::fseek(part.stream, 0, SEEK_SET) != 0) {
                    m_readFailed = true;
                    return false;
                }
            }
            std::size_t got = 0;
            if (!ReadFile(part, buffer + produced, want, got)) return false;
        }
        produced += want;
        m_offset += want;
        if (m_offset == segment.size) {
            ++m_segment;
            m_offset = 0;
        }
    }
    return true;
}

bool MultipartDicomBody::ReadFile(const Part& part, char* buffer, std::size_t want,
                                  std::size_t& got) {
    got = std::fread(buffer, 1, want, part.stream);
    // A file that shrank since it was measured would make the body shorter than announced.
    if (got != want) {
        m_readFailed = true;
        return false;
    }
    // Checked before Read counts the bytes as produced, so a chunk that completes a delimiter is
    // not passed on.
    if (SeesDelimiter(buffer, got)) {
        m_collision = true;
        return false;
    }
    return true;
}

bool MultipartDicomBody::SeesDelimiter(const char* data, std::size_t size) {
    // The longest piece of a delimiter that can end a read without being whole: 50 of 51
    // characters.
    const std::size_t keep = m_delimiter.size() - 1;
    // The seam between the previous read and this one.
    std::string seam = m_tail;
    seam.append(data, std::min(size, keep));
    if (seam.find(m_delimiter) != std::string::npos) return true;
    if (std::search(data, data + size, m_delimiter.begin(), m_delimiter.end()) != data + size) {
        return true;
    }
    if (size >= keep) {
        m_tail.assign(data + size - keep, keep);
    } else {
        // Short reads add to the tail, so a delimiter spread over three reads of 17 bytes is still
        // found.
        m_tail += std::string(data, size);
        if (m_tail.size() > keep) m_tail.erase(0, m_tail.size() - keep);
    }
    return false;
}

}  // namespace tavrinel
