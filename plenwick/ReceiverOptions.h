#pragma once

// The receiver's options as DCMTK wants them, taken from DicomConfig.ini. Values outside what
// DCMTK accepts fall back to the file's defaults with a note, and options that have no meaning
// for a storage service on Linux are named once as ignored.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/dimse.h>

#include <string>
#include <vector>

#include "tavrinel/config/DicomConfig.h"

namespace plenwick {

enum class SortMode { None = 0, Timestamp = 1, StudyInstanceUID = 2, PatientName = 3 };

struct ReceiverOptions {
    int port = 5369;
    std::string aeTitle = "QRVNSCP";
    int acseTimeoutSeconds = 30;
    int dimseTimeoutSeconds = 0;  // 0: wait without limit
    int socketTimeoutSeconds = 60;
    T_DIMSE_BlockingMode blockMode = DIMSE_BLOCKING;
    Uint32 maxPdu = 16384;

    std::string outputDirectory;  // absolute, no trailing "/"
    std::string extension = ".dcm";
    bool uniqueNames = false;
    bool timeNames = false;
    SortMode sortMode = SortMode::Timestamp;
    std::string sortPrefix;

    E_TransferSyntax networkTransferSyntax = EXS_Unknown;  // preferred on the wire
    bool acceptAllTransferSyntaxes = false;
    E_TransferSyntax writeTransferSyntax = EXS_Unknown;  // EXS_Unknown: as received
    E_GrpLenEncoding groupLength = EGL_recalcGL;
    E_EncodingType sequenceType = EET_ExplicitLength;
    E_PaddingEncoding padding = EPD_withoutPadding;
    Uint32 filePad = 0;
    Uint32 itemPad = 0;
    int compressionLevel = 0;
    bool useMetaheader = true;
    bool bitPreserving = false;
    bool ignore = false;
    bool correctUidPadding = false;

    bool refuseAssociation = false;
    bool rejectWithoutImplementationUid = false;
    bool promiscuous = false;
    bool showPresentationContexts = false;
    bool abortDuringStore = false;
    bool abortAfterStore = false;
    int sleepAfterSeconds = 0;
    int sleepDuringSeconds = 0;

    std::string execOnReception;
    std::string execOnEndOfStudy;
    bool execSync = false;
    int endOfStudyTimeoutSeconds = -1;  // below 1: a study ends with its associations

    std::string associationConfigFile;
    std::string associationProfile;
};

// `systemDirectory` has no trailing "/"; the output folder "/" (the setting's default) becomes
// "<systemDirectory>/received". `notes` receives one line per value replaced or option ignored.
ReceiverOptions ResolveReceiverOptions(const tavrinel::DicomSCPSettings& settings,
                                       const std::string& systemDirectory,
                                       std::vector<std::string>& notes);

// The transfer syntaxes offered for each presentation context, preferred first.
std::vector<std::string> AcceptedTransferSyntaxes(const ReceiverOptions& options);

}  // namespace plenwick
