/*
 * Converts the raw settings into values the receiver can use directly and builds the list of
 * transfer syntaxes from them. ResolveReceiverOptions checks numbers against inclusive ranges
 * before casting them to DCMTK types, then settles options that depend on one another, and adds a
 * note for what it replaces or drops. AcceptedTransferSyntaxes works on that resolved result,
 * where the preferred syntax is already within range or unknown.
 */
#include "plenwick/ReceiverOptions.h"

#include <dcmtk/dcmnet/assoc.h>

#include <algorithm>

namespace plenwick {

namespace {

// Upper bound for both transfer syntax settings and also the end of the loop in
// AcceptedTransferSyntaxes, so a change here moves both.
constexpr int kLastTransferSyntax = EXS_HEVCMain10ProfileLevel5_1;

// Stops at one character, so "/data//" becomes "/data" while "///" becomes "/", which the caller
// still recognises as the root.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A value inside [low, high], else `fallback` with a note naming the key.
int InRange(const char* key, int value, int low, int high, int fallback,
            std::vector<std::string>& notes) {
    // Both ends are allowed: port 65535 is kept, while 70000 gives 5369 and a note.
    if (value >= low && value <= high) return value;
    notes.push_back(std::string("[Warning]: ") + key + "=" + std::to_string(value) +
                    " is out of range; using " + std::to_string(fallback));
    return fallback;
}

void Ignored(bool set, const char* key, const char* why, std::vector<std::string>& notes) {
    if (set) notes.push_back(std::string("[Warning]: ") + key + " is ignored: " + why);
}

}  // namespace

// Appends to `notes` without clearing it, and does not fail: a bad value is replaced and
// resolution goes on.
ReceiverOptions ResolveReceiverOptions(const tavrinel::DicomSCPSettings& s,
                                       const std::string& systemDirectory,
                                       std::vector<std::string>& notes) {
    ReceiverOptions o;
    o.port = InRange("opt_port", s.opt_port, 0, 65535, 5369, notes);
    o.aeTitle = s.opt_RespondingAETitle.empty() ? "QRVNSCP" : s.opt_RespondingAETitle;
    // DICOM limits an AE title to 16 characters. The note is built before the cut so that it shows
    // the configured text in full.
    if (o.aeTitle.size() > 16) {
        notes.push_back("[Warning]: opt_RespondingAETitle=" + o.aeTitle +
                        " is longer than an AE title may be; using " + o.aeTitle.substr(0, 16));
        o.aeTitle.resize(16);
    }
    o.acseTimeoutSeconds = InRange("opt_Acse_Timeout", s.opt_Acse_Timeout, 0, 100000, 30, notes);
    o.dimseTimeoutSeconds = InRange("opt_Dimse_Timeout", s.opt_Dimse_Timeout, 0, 100000, 0, notes);
    o.socketTimeoutSeconds =
        InRange("opt_Socket_Timeout", s.opt_Socket_Timeout, 0, 100000, 60, notes);
    // InRange gives 0 or 1 here, and 1 selects non-blocking mode. An invalid number therefore
    // falls back to blocking.
    o.blockMode = InRange("opt_BlockMode", s.opt_BlockMode, 0, 1, 0, notes) == 1 ? DIMSE_NONBLOCKING
                                                                                 : DIMSE_BLOCKING;
    // The range check comes before the cast; a negative setting cast to Uint32 first would turn
    // into a huge size.
    o.maxPdu = static_cast<Uint32>(
        InRange("opt_MaxPDU", s.opt_MaxPDU, ASC_MINIMUMPDUSIZE, ASC_MAXIMUMPDUSIZE, 16384, notes));

    const std::string output = WithoutTrailingSlashes(s.opt_OutputDirectory);
    // The root counts as "not set", so nothing is stored directly under "/". This case is silent,
    // unlike the relative path below, which is a real setting being overridden.
    if (output.empty() || output == "/") {
        o.outputDirectory = systemDirectory + "/received";
    } else if (output.front() != '/') {
        // A relative path would depend on the directory the process was started in.
        notes.push_back("[Warning]: opt_OutputDirectory=" + output +
                        " is not an absolute path; using " + systemDirectory + "/received");
        o.outputDirectory = systemDirectory + "/received";
    } else {
        o.outputDirectory = output;
    }
    o.extension = s.opt_FileNameExtension;
    // The extension is appended to the file name as it is, without SafeComponent, so a "/" in it
    // would point into another folder.
    if (o.extension.find('/') != std::string::npos) {
        notes.push_back("[Warning]: opt_FileNameExtension=" + o.extension +
                        " holds a \"/\"; using .dcm");
        o.extension = ".dcm";
    }
    o.uniqueNames = s.opt_UniqueFileNames;
    o.timeNames = s.opt_TimeNames;
    // The range matches the SortMode enumerators 0 to 3, so the cast gives a mode that
    // StudyFolderName handles.
    o.sortMode =
        static_cast<SortMode>(InRange("opt_SortStudyMode", s.opt_SortStudyMode, 0, 3, 1, notes));
    o.sortPrefix = s.opt_SortStudyDirPreix;

    // -1 is EXS_Unknown and means no preference. For the write syntax further down it means that
    // the file keeps the syntax it was received in.
    o.networkTransferSyntax = static_cast<E_TransferSyntax>(
        InRange("opt_NetWorkTransferSyntax", s.opt_NetWorkTransferSyntax, -1, kLastTransferSyntax,
                -1, notes));
    o.acceptAllTransferSyntaxes = s.opt_AcceptAllXFers;
    o.writeTransferSyntax = static_cast<E_TransferSyntax>(InRange(
        "opt_WriteTransferSyntax", s.opt_WriteTransferSyntax, -1, kLastTransferSyntax, -1, notes));
    o.groupLength = static_cast<E_GrpLenEncoding>(
        InRange("opt_GroupLength", s.opt_GroupLength, 0, 3, 3, notes));
    o.sequenceType = static_cast<E_EncodingType>(
        InRange("opt_SequenceType", s.opt_SequenceType, 0, 1, 0, notes));
    o.padding = static_cast<E_PaddingEncoding>(
        InRange("opt_PaddingType", s.opt_PaddingType, 0, 2, 1, notes));
    o.filePad = static_cast<Uint32>(InRange("opt_FilePad", s.opt_FilePad, 0, 1000000, 0, notes));
    o.itemPad = static_cast<Uint32>(InRange("opt_ItemPad", s.opt_ItemPad, 0, 1000000, 0, notes));
    o.compressionLevel = InRange("opt_comPressionLevel", s.opt_comPressionLevel, 0, 9, 0, notes);
    o.useMetaheader = s.opt_UseMetaheader;
    o.bitPreserving = s.opt_bitPreserving;
    o.ignore = s.opt_ignore;
    o.correctUidPadding = s.opt_correctUIDPadding;

    o.refuseAssociation = s.opt_RefuseAssociation;
    o.rejectWithoutImplementationUid = s.opt_RejectWithoutImplementationUID;
    o.promiscuous = s.opt_promiscuous;
    o.showPresentationContexts = s.opt_ShowPresentationContexrs;
    o.abortDuringStore = s.opt_AbortDuringStore;
    o.abortAfterStore = s.opt_AbortAfterStore;
    o.sleepAfterSeconds = InRange("opt_SleepAfter", s.opt_SleepAfter, 0, 10000000, 0, notes);
    o.sleepDuringSeconds = InRange("opt_SleepDuring", s.opt_SleepDuring, 0, 1000000, 0, notes);

    o.execOnReception = s.opt_execOnReception;
    o.execOnEndOfStudy = s.opt_execOnEndOfStudy;
    o.execSync = s.opt_execSync;
    // Taken without a range check because values below 1 have a meaning of their own: the study
    // ends with its associations.
    o.endOfStudyTimeoutSeconds = s.opt_EndOfStudyTimeout;
    o.associationConfigFile = s.opt_configFile;
    o.associationProfile = s.opt_profileName;

    // The agent may take a file the moment its row exists, so a stored file keeps its name.
    Ignored(s.opt_RenameOnEndOfStudy, "opt_RenameOnEndOfStudy",
            "a file is offered to the agent under its name as soon as it is stored", notes);
    // Without sorting there is no study folder, and InstanceStore::Finish does not report stored
    // files to the study events. Clearing the command here lets later code test just for an empty
    // string.
    if (!o.execOnEndOfStudy.empty() && o.sortMode == SortMode::None) {
        notes.push_back("[Warning]: opt_execOnEndOfStudy is ignored: it needs a study sort mode");
        o.execOnEndOfStudy.clear();
    }
    // The comparison is true when exactly one of the two is set. Both are then cleared, so a file
    // name that remains comes with a profile.
    if (o.associationConfigFile.empty() != o.associationProfile.empty()) {
        notes.push_back(
            "[Warning]: opt_configFile and opt_profileName are ignored: both are needed");
        o.associationConfigFile.clear();
        o.associationProfile.clear();
    }
    Ignored(s.opt_inetd_mode, "opt_inetd_mode", "the service manager starts this program", notes);
    Ignored(s.opt_forkMode, "opt_forkMode", "every association has a thread of its own", notes);
    Ignored(s.opt_forkedChild, "opt_forkedChild", "every association has a thread of its own",
            notes);
    Ignored(s.opt_SecureConnection, "opt_SecureConnection",
            "the settings hold no certificate or key for TLS", notes);
    Ignored(s.IsUploadDPFile, "IsUploadDPFile", "the agent decides what it uploads", notes);
    return o;
}

// The order expresses preference. On a little-endian machine with a JPEG syntax preferred, the
// list is that JPEG syntax, explicit little endian, explicit big endian, implicit little endian.
std::vector<std::string> AcceptedTransferSyntaxes(const ReceiverOptions& options) {
    std::vector<std::string> uids;
    auto add = [&uids](E_TransferSyntax xfer) {
        const char* uid = DcmXfer(xfer).getXferID();
        // A syntax without a UID cannot be negotiated and is skipped.
        if (uid == nullptr || *uid == '\0') return;
        // Keeps the first position of a repeated UID, so the preferred syntax stays in front when
        // it is added again below.
        if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.emplace_back(uid);
    };
    if (options.networkTransferSyntax != EXS_Unknown) add(options.networkTransferSyntax);
    // The machine's own byte order first, as DCMTK's tools do.
    if (gLocalByteOrder == EBO_LittleEndian) {
        add(EXS_LittleEndianExplicit);
        add(EXS_BigEndianExplicit);
    } else {
        add(EXS_BigEndianExplicit);
        add(EXS_LittleEndianExplicit);
    }
    add(EXS_LittleEndianImplicit);
    if (options.acceptAllTransferSyntaxes) {
        // Walks DCMTK's enumeration by number, from the first JPEG process to the shared upper
        // bound.
        for (int xfer = EXS_JPEGProcess1; xfer <= kLastTransferSyntax; ++xfer) {
            add(static_cast<E_TransferSyntax>(xfer));
        }
    }
    return uids;
}

}  // namespace plenwick
