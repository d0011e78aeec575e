#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The emulator's own reading of Content-Type headers and multipart bodies, for the DICOMweb
// endpoints. It shares nothing with the agent's client code.
namespace cloudsim {

// "multipart/related; type=\"application/dicom\"; boundary=x" read into a lower-case media type
// and parameters (names lower-case, values unquoted). False when the header is malformed.
bool ParseContentType(std::string_view header, std::string& mediaType,
                      std::map<std::string, std::string>& parameters);

// One part of a multipart body: its headers and where its bytes lie in the body.
struct BodyPart {
    std::string contentType;  // the part's Content-Type, as sent; empty when absent
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Splits a multipart body at "--boundary" lines; the preamble and epilogue are skipped. False
// when the body does not start with a delimiter, a part has no header end, or the closing
// delimiter is missing.
bool SplitMultipart(std::string_view body, std::string_view boundary, std::vector<BodyPart>& parts);

}  // namespace cloudsim
