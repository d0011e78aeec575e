#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tavrinel/cloud/HttpManageVX.h"

namespace tavrinel {

// A STOW-RS request body, multipart/related with one application/dicom part per file, the
// files' bytes unchanged. Read straight from the open files into the transport's buffer, so a
// batch of any size costs no memory of its own.
//
// A boundary that occurs inside a file would cut the file short at the archive: every file
// byte is checked against it on the way, and a collision ends the transfer (BoundaryCollision)
// so that the caller sends again with a new boundary.
class MultipartDicomBody final : public HttpBodySource {
public:
    struct Part {
        std::FILE* stream;   // open for reading; not owned
        std::uint64_t size;  // bytes to send from its start
    };

    MultipartDicomBody(std::vector<Part> parts, std::string boundary);

    // 40 characters from the system's random source, never seen in a file except by chance.
    static std::string NewBoundary();
    // The request's Content-Type value.
    std::string ContentType() const;

    std::uint64_t Length() const override { return m_length; }
    bool Read(char* buffer, std::size_t capacity, std::size_t& produced) override;
    bool Rewind() override;

    bool BoundaryCollision() const { return m_collision; }
    bool ReadFailed() const { return m_readFailed; }

private:
    struct Segment {
        std::string text;  // headers and delimiters
        int part = -1;     // or the bytes of parts[part]
        std::uint64_t size = 0;
    };

    bool ReadFile(const Part& part, char* buffer, std::size_t want, std::size_t& got);
    bool SeesDelimiter(const char* data, std::size_t size);

    std::vector<Part> m_parts;
    std::string m_boundary;
    std::string m_delimiter;  // "--" + boundary, what must never occur in a file
    std::vector<Segment> m_segments;
    std::uint64_t m_length = 0;
    std::size_t m_segment = 0;
    std::uint64_t m_offset = 0;  // within the current segment
    std::string m_tail;          // last bytes of the current file, for a match across reads
    bool m_collision = false;
    bool m_readFailed = false;
};

}  // namespace tavrinel
