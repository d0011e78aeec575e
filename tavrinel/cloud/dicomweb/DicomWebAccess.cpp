/*
 * Turns the DICOMweb settings into what a request needs and puts an archive's failure codes into
 * words. Make checks the settings, takes over the transport options and builds the Authorization
 * value, using Base64 for Basic logins. FailureReasonText stands apart and serves the log and
 * result texts.
 */
#include "tavrinel/cloud/dicomweb/DicomWebAccess.h"

#include <cstdio>

namespace tavrinel {

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each group of three bytes, begun or full, gives four characters: 4 bytes need (4 + 2) / 3 *
    // 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 2 < bytes.size(); index += 3) {
        const unsigned value = static_cast<unsigned char>(bytes[index]) << 16 |
                               static_cast<unsigned char>(bytes[index + 1]) << 8 |
                               static_cast<unsigned char>(bytes[index + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(value >> shift) & 63];
    }
    const std::size_t left = bytes.size() - index;
    if (left > 0) {
        // One or two bytes remain, and the absent ones count as zero bits. The single byte 0x4D
        // gives the indexes 19 and 16, then padding: "TQ==".
        unsigned value = static_cast<unsigned char>(bytes[index]) << 16;
        if (left == 2) value |= static_cast<unsigned char>(bytes[index + 1]) << 8;
        text += kAlphabet[(value >> 18) & 63];
        text += kAlphabet[(value >> 12) & 63];
        text += left == 2 ? kAlphabet[(value >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

bool DicomWebAccess::Make(const DicomWebSettings& settings, const AppLog* log, HttpOptions http,
                          DicomWebAccess& access, std::string& problem) {
    problem = settings.Problem();
    if (!problem.empty()) return false;
    access.baseUrl = settings.baseUrl;
    // Cleared first, so an access used before cannot carry an old login into a request without
    // authentication.
    access.authorization.clear();
    access.http = std::move(http);
    if (!settings.caFile.empty()) access.http.caFile = settings.caFile;
    if (settings.auth == DicomWebAuth::None) return true;
    std::string secret;
    // On failure here baseUrl and http are already filled in, so a caller must go by the return
    // value.
    if (!ReadDicomWebSecret(settings, log, secret, problem)) return false;
    access.authorization = settings.auth == DicomWebAuth::Basic
                               ? "Basic " + Base64(settings.user + ":" + secret)
                               : "Bearer " + secret;
    return true;
}

std::string FailureReasonText(int reason) {
    char code[16];
    // The mask keeps the text at six characters, which fits the buffer. 0x0122 reads
    // "FailureReason 0x0122 (SOP class not supported)"; a code not matched below stays "refused".
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(reason) & 0xffffu);
    const char* meaning = "refused";
    if (reason == 0x0110) meaning = "processing failure";
    if (reason == 0x0122) meaning = "SOP class not supported";
    if (reason == 0x0124) meaning = "not authorized";
    if (reason >= 0xA700 && reason <= 0xA7FF) meaning = "out of resources";
    if (reason >= 0xA900 && reason <= 0xA9FF) meaning = "data set does not match SOP class";
    if (reason >= 0xC000 && reason <= 0xCFFF) meaning = "cannot understand";
    return std::string("FailureReason ") + code + " (" + meaning + ")";
}

}  // namespace tavrinel
