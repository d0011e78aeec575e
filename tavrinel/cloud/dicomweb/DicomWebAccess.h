#pragma once

#include <string>

#include "tavrinel/cloud/HttpManageVX.h"
#include "tavrinel/config/DicomWebConfig.h"

namespace tavrinel {

class AppLog;

// What every request to the archive needs: its DICOMweb root, the Authorization value made
// from the secret file as it is now, and the transport's settings (the archive's CA file).
struct DicomWebAccess {
    std::string baseUrl;
    std::string authorization;  // empty without authentication; never logged
    HttpOptions http;

    // False with the reason in `problem` when the settings or the secret file are unusable.
    static bool Make(const DicomWebSettings& settings, const AppLog* log, HttpOptions http,
                     DicomWebAccess& access, std::string& problem);
};

std::string Base64(const std::string& bytes);

// A few words for a FailureReason of a STOW-RS response, for the log.
std::string FailureReasonText(int reason);

}  // namespace tavrinel
