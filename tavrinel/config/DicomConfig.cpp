/*
 * Keeps the receiver's options in memory and writes them to their INI file. Two tables of member
 * pointers drive the bulk work: kCreationOrder pairs each key with its field and orders the
 * writing of defaults, while kReadOrder orders the loading and gets its keys from the first table
 * through KeyOf. The setters bypass both tables and go through a write overload to writeText, one
 * key at a time. initDicomConfig comes first because it sets the path used by all the others; it
 * does not read the values of an existing file, so loadDicomConfig has to follow it.
 */
#include "tavrinel/config/DicomConfig.h"

#include <array>
#include <variant>
#include <vector>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {

namespace {

using S = DicomSCPSettings;
using Member = std::variant<bool S::*, int S::*, std::string S::*>;

// Ties a key's text to the field that holds its value. A new option needs a row in kCreationOrder,
// an entry in kReadOrder and a higher kKeyCount. If the count is raised but a row is forgotten,
// the array still compiles and ends in an element with a null key and a null member pointer.
struct KeyField {
    const char* key;
    Member member;
};

// Creation order: the order of the keys in a new file.
const std::array<KeyField, CDicomConfig::kKeyCount> kCreationOrder = {{
    {"IsUploadDPFile", &S::IsUploadDPFile},
    {"opt_ShowPresentationContexrs", &S::opt_ShowPresentationContexrs},
    {"opt_UniqueFileNames", &S::opt_UniqueFileNames},
    {"opt_FileNameExtension", &S::opt_FileNameExtension},
    {"opt_TimeNames", &S::opt_TimeNames},
    {"opt_port", &S::opt_port},
    {"opt_RefuseAssociation", &S::opt_RefuseAssociation},
    {"opt_RejectWithoutImplementationUID", &S::opt_RejectWithoutImplementationUID},
    {"opt_SleepAfter", &S::opt_SleepAfter},
    {"opt_SleepDuring", &S::opt_SleepDuring},
    {"opt_MaxPDU", &S::opt_MaxPDU},
    {"opt_UseMetaheader", &S::opt_UseMetaheader},
    {"opt_AcceptAllXFers", &S::opt_AcceptAllXFers},
    {"opt_NetWorkTransferSyntax", &S::opt_NetWorkTransferSyntax},
    {"opt_WriteTransferSyntax", &S::opt_WriteTransferSyntax},
    {"opt_GroupLength", &S::opt_GroupLength},
    {"opt_SequenceType", &S::opt_SequenceType},
    {"opt_PaddingType", &S::opt_PaddingType},
    {"opt_FilePad", &S::opt_FilePad},
    {"opt_ItemPad", &S::opt_ItemPad},
    {"opt_comPressionLevel", &S::opt_comPressionLevel},
    {"opt_bitPreserving", &S::opt_bitPreserving},
    {"opt_ignore", &S::opt_ignore},
    {"opt_AbortDuringStore", &S::opt_AbortDuringStore},
    {"opt_AbortAfterStore", &S::opt_AbortAfterStore},
    {"opt_promiscuous", &S::opt_promiscuous},
    {"opt_RespondingAETitle", &S::opt_RespondingAETitle},
    {"opt_SecureConnection", &S::opt_SecureConnection},
    {"opt_OutputDirectory", &S::opt_OutputDirectory},
    {"opt_SortStudyMode", &S::opt_SortStudyMode},
    {"opt_SortStudyDirPreix", &S::opt_SortStudyDirPreix},
    {"opt_execOnReception", &S::opt_execOnReception},
    {"opt_execOnEndOfStudy", &S::opt_execOnEndOfStudy},
    {"opt_RenameOnEndOfStudy", &S::opt_RenameOnEndOfStudy},
    {"opt_EndOfStudyTimeout", &S::opt_EndOfStudyTimeout},
    {"opt_configFile", &S::opt_configFile},
    {"opt_profileName", &S::opt_profileName},
    {"opt_BlockMode", &S::opt_BlockMode},
    {"opt_Dimse_Timeout", &S::opt_Dimse_Timeout},
    {"opt_Acse_Timeout", &S::opt_Acse_Timeout},
    {"opt_Socket_Timeout", &S::opt_Socket_Timeout},
    {"opt_forkMode", &S::opt_forkMode},
    {"opt_forkedChild", &S::opt_forkedChild},
    {"opt_execSync", &S::opt_execSync},
    {"opt_inetd_mode", &S::opt_inetd_mode},
    {"opt_correctUIDPadding", &S::opt_correctUIDPadding},
}};

// The order in which loading reads the keys.
const std::array<Member, CDicomConfig::kKeyCount> kReadOrder = {{
    &S::opt_OutputDirectory,
    &S::opt_port,
    &S::opt_FileNameExtension,
    &S::opt_RespondingAETitle,
    &S::opt_TimeNames,
    &S::IsUploadDPFile,
    &S::opt_Dimse_Timeout,
    &S::opt_Acse_Timeout,
    &S::opt_Socket_Timeout,
    &S::opt_EndOfStudyTimeout,
    &S::opt_BlockMode,
    &S::opt_SortStudyMode,
    &S::opt_SortStudyDirPreix,
    &S::opt_SecureConnection,
    &S::opt_ShowPresentationContexrs,
    &S::opt_UniqueFileNames,
    &S::opt_RefuseAssociation,
    &S::opt_RejectWithoutImplementationUID,
    &S::opt_MaxPDU,
    &S::opt_SleepAfter,
    &S::opt_SleepDuring,
    &S::opt_UseMetaheader,
    &S::opt_AcceptAllXFers,
    &S::opt_NetWorkTransferSyntax,
    &S::opt_WriteTransferSyntax,
    &S::opt_GroupLength,
    &S::opt_SequenceType,
    &S::opt_PaddingType,
    &S::opt_FilePad,
    &S::opt_ItemPad,
    &S::opt_comPressionLevel,
    &S::opt_bitPreserving,
    &S::opt_ignore,
    &S::opt_AbortDuringStore,
    &S::opt_AbortAfterStore,
    &S::opt_promiscuous,
    &S::opt_correctUIDPadding,
    &S::opt_inetd_mode,
    &S::opt_execOnReception,
    &S::opt_execOnEndOfStudy,
    &S::opt_RenameOnEndOfStudy,
    &S::opt_configFile,
    &S::opt_profileName,
    &S::opt_forkMode,
    &S::opt_forkedChild,
    &S::opt_execSync,
}};

// Finds the key by comparing member pointers. Two variants are equal only when they hold the same
// alternative and the same pointer, so a bool field can't be mistaken for an int field. The scan
// is linear, but a whole load costs just 1081 comparisons (1 + 2 + ... + 46).
const char* KeyOf(const Member& member) {
    for (const KeyField& field : kCreationOrder) {
        if (field.member == member) return field.key;
    }
    // Reached only for a member without a row in kCreationOrder; every entry of kReadOrder has
    // one, and must keep one, because ReadInto hands the result on as the key.
    return nullptr;
}

// Gives the text a field has in the file. The generic lambda is compiled once per field type, and
// the variant's alternative picks the instance at run time.
std::string TextOf(const S& values, const Member& member) {
    return std::visit(
        [&values](auto pointer) -> std::string {
            const auto& value = values.*pointer;
            using T = std::decay_t<decltype(value)>;
            // The decay strips const and the reference from the type; without it neither
            // comparison would match and numbers would fall through to the string branch.
            if constexpr (std::is_same_v<T, bool>) {
                // The same 1 and 0 that the bool overload of write uses, so a fresh file and an
                // edited one spell flags alike.
                return value ? "1" : "0";
            } else if constexpr (std::is_same_v<T, int>) {
                return std::to_string(value);
            } else {
                return value;
            }
        },
        member);
}

// Loads one key into its field, choosing the getter by the field's type. The same member pointer
// is applied to `defaults` and `values`, so the fallback always belongs to the field being filled.
void ReadInto(const IniDocument& ini, const char* key, const S& defaults, S& values,
              const Member& member) {
    std::visit(
        [&](auto pointer) {
            using T = std::decay_t<decltype(values.*pointer)>;
            if constexpr (std::is_same_v<T, bool>) {
                // The fallback comes from `defaults` and not from `values`: a key removed from the
                // file returns to its initial value instead of keeping what was in memory.
                values.*pointer = ini.GetBool(CDicomConfig::kSection, key, defaults.*pointer);
            } else if constexpr (std::is_same_v<T, int>) {
                values.*pointer = ini.GetInt(CDicomConfig::kSection, key, defaults.*pointer);
            } else {
                values.*pointer = ini.GetString(CDicomConfig::kSection, key, defaults.*pointer);
            }
        },
        member);
}

}  // namespace

CDicomConfig::CDicomConfig(const AppLog* log) : m_log(log) {}

// Sets the path, and creates the file if there is none. For an existing file m_values is left
// alone until loadDicomConfig runs; for a missing one writeDefaultDicomConfig has already put the
// defaults there.
void CDicomConfig::initDicomConfig(const std::string& configDirectory) {
    // Leaves m_file as it was, and also keeps back() below from being called on an empty string.
    if (configDirectory.empty()) return;
    std::string folder = configDirectory;
    // Both "/data/conf" and "/data/conf/" lead to "/data/conf/DicomConfig.ini".
    if (folder.back() != '/') folder += '/';
    m_file = IniFile(folder + "DicomConfig.ini", FileAccess::Shared);
    std::string ignored;
    // Only the result Missing creates the file. A file that is there but could not be read gives
    // another result and is not replaced by defaults. The return value is not passed on, so a
    // failed creation shows only in the log.
    if (ReadWholeFile(m_file.path(), ignored) == ReadResult::Missing) writeDefaultDicomConfig();
}

// Turns a freshly constructed settings object into key and text pairs, so the initial values in
// the struct are the single source of the defaults, here and in loadDicomConfig.
bool CDicomConfig::writeDefaultDicomConfig() {
    const DicomSCPSettings defaults;
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(kCreationOrder.size());
    for (const KeyField& field : kCreationOrder) {
        entries.emplace_back(field.key, TextOf(defaults, field.member));
    }
    // Done before the write, so memory holds the defaults even when the file could not be written.
    m_values = defaults;
    // One replacement of the file holding all keys, as if each had been written in turn.
    if (m_file.WriteStrings(kSection, entries)) return true;
    if (m_log != nullptr) {
        m_log->WriteLog("[Error]: writeDefaultDicomConfig(" + m_file.path() + ") is Failed !");
    }
    return false;
}

// Reads the file once and fills all fields from that one document, so they come from the same
// state of the file. Values in memory are overwritten: after a setPort(104) whose write failed, a
// load brings back the port in the file, or 5369 if the key is missing.
void CDicomConfig::loadDicomConfig() {
    const IniDocument ini = m_file.Load();
    const DicomSCPSettings defaults;
    for (const Member& member : kReadOrder) {
        ReadInto(ini, KeyOf(member), defaults, m_values, member);
    }
}

// The common end of the write overloads: one key, already turned into text, goes to the file. It
// doesn't touch m_values, which the caller has changed by then.
bool CDicomConfig::writeText(const char* key, const std::string& text) {
    if (m_file.WriteString(kSection, key, text)) return true;
    if (m_log != nullptr) {
        m_log->WriteLog("[Error]: WritePrivateProfileString(" + m_file.path() + ", " + key +
                        ") is Failed !");
    }
    return false;
}

// The type of `field` selects the overload, since a bool& can't bind to an int field or the
// reverse. `field` must be the member of m_values that belongs to `key`; nothing here checks the
// pair.
bool CDicomConfig::write(const char* key, bool& field, bool value) {
    field = value;
    return writeText(key, value ? "1" : "0");
}

// Negative numbers are written as they are, for example -1 for opt_EndOfStudyTimeout.
bool CDicomConfig::write(const char* key, int& field, int value) {
    field = value;
    return writeText(key, std::to_string(value));
}

bool CDicomConfig::write(const char* key, std::string& field, const std::string& value) {
    field = value;
    return writeText(key, value);
}

// clang-format off
bool CDicomConfig::setUniqueFileNames(bool v) { return write("opt_UniqueFileNames", m_values.opt_UniqueFileNames, v); }
// The key in each setter is a literal of its own and must match its row in kCreationOrder to the
// letter. Loading looks up only the keys of that table, so a value written under another spelling
// would not be read back.
bool CDicomConfig::setFileNameExtension(const std::string& v) { return write("opt_FileNameExtension", m_values.opt_FileNameExtension, v); }
bool CDicomConfig::setTimeNames(bool v) { return write("opt_TimeNames", m_values.opt_TimeNames, v); }
// No range check: setPort(104) stores 104 and writes the text "104", and any other int is taken
// the same way.
bool CDicomConfig::setPort(int v) { return write("opt_port", m_values.opt_port, v); }
bool CDicomConfig::setRefuseAssociation(bool v) { return write("opt_RefuseAssociation", m_values.opt_RefuseAssociation, v); }
bool CDicomConfig::setRejectWithoutImplementationUID(bool v) { return write("opt_RejectWithoutImplementationUID", m_values.opt_RejectWithoutImplementationUID, v); }
bool CDicomConfig::setSleepAfter(int v) { return write("opt_SleepAfter", m_values.opt_SleepAfter, v); }
bool CDicomConfig::setSleepDuring(int v) { return write("opt_SleepDuring", m_values.opt_SleepDuring, v); }
bool CDicomConfig::setMaxPDU(int v) { return write("opt_MaxPDU", m_values.opt_MaxPDU, v); }
bool CDicomConfig::setUseMetaheader(bool v) { return write("opt_UseMetaheader", m_values.opt_UseMetaheader, v); }
bool CDicomConfig::setAcceptAllXFers(bool v) { return write("opt_AcceptAllXFers", m_values.opt_AcceptAllXFers, v); }
bool CDicomConfig::setNetWorkTransferSyntax(int v) { return write("opt_NetWorkTransferSyntax", m_values.opt_NetWorkTransferSyntax, v); }
bool CDicomConfig::setWriteTransferSyntax(int v) { return write("opt_WriteTransferSyntax", m_values.opt_WriteTransferSyntax, v); }
bool CDicomConfig::setGroupLength(int v) { return write("opt_GroupLength", m_values.opt_GroupLength, v); }
bool CDicomConfig::setSequenceType(int v) { return write("opt_SequenceType", m_values.opt_SequenceType, v); }
bool CDicomConfig::setPaddingType(int v) { return write("opt_PaddingType", m_values.opt_PaddingType, v); }
bool CDicomConfig::setFilePad(int v) { return write("opt_FilePad", m_values.opt_FilePad, v); }
bool CDicomConfig::setItemPad(int v) { return write("opt_ItemPad", m_values.opt_ItemPad, v); }
// The key starts its last part with a small c, unlike the method's name; the key's spelling is
// what counts.
bool CDicomConfig::setComPressionLevel(int v) { return write("opt_comPressionLevel", m_values.opt_comPressionLevel, v); }
bool CDicomConfig::setBitPreserving(bool v) { return write("opt_bitPreserving", m_values.opt_bitPreserving, v); }
bool CDicomConfig::setIgnore(bool v) { return write("opt_ignore", m_values.opt_ignore, v); }
bool CDicomConfig::setAbortDuringStore(bool v) { return write("opt_AbortDuringStore", m_values.opt_AbortDuringStore, v); }
bool CDicomConfig::setAbortAfterStore(bool v) { return write("opt_AbortAfterStore", m_values.opt_AbortAfterStore, v); }
bool CDicomConfig::setPromiscuous(bool v) { return write("opt_promiscuous", m_values.opt_promiscuous, v); }
bool CDicomConfig::setRespondingAETitle(const std::string& v) { return write("opt_RespondingAETitle", m_values.opt_RespondingAETitle, v); }
bool CDicomConfig::setSecureConnection(bool v) { return write("opt_SecureConnection", m_values.opt_SecureConnection, v); }
// The path is stored as given; unlike the folder in initDicomConfig, it gets no closing slash.
bool CDicomConfig::setOutputDirectory(const std::string& v) { return write("opt_OutputDirectory", m_values.opt_OutputDirectory, v); }
bool CDicomConfig::setSortStudyMode(int v) { return write("opt_SortStudyMode", m_values.opt_SortStudyMode, v); }
bool CDicomConfig::setSortStudyDirPreix(const std::string& v) { return write("opt_SortStudyDirPreix", m_values.opt_SortStudyDirPreix, v); }
bool CDicomConfig::setExecOnReception(const std::string& v) { return write("opt_execOnReception", m_values.opt_execOnReception, v); }
bool CDicomConfig::setExecOnEndOfStudy(const std::string& v) { return write("opt_execOnEndOfStudy", m_values.opt_execOnEndOfStudy, v); }
bool CDicomConfig::setRenameOnEndOfStudy(bool v) { return write("opt_RenameOnEndOfStudy", m_values.opt_RenameOnEndOfStudy, v); }
bool CDicomConfig::setEndOfStudyTimeout(int v) { return write("opt_EndOfStudyTimeout", m_values.opt_EndOfStudyTimeout, v); }
bool CDicomConfig::setConfigFile(const std::string& v) { return write("opt_configFile", m_values.opt_configFile, v); }
bool CDicomConfig::setProfileName(const std::string& v) { return write("opt_profileName", m_values.opt_profileName, v); }
bool CDicomConfig::setBlockMode(int v) { return write("opt_BlockMode", m_values.opt_BlockMode, v); }
// The timeout keys carry underscores that the method names lack.
bool CDicomConfig::setDimseTimeout(int v) { return write("opt_Dimse_Timeout", m_values.opt_Dimse_Timeout, v); }
bool CDicomConfig::setAcseTimeout(int v) { return write("opt_Acse_Timeout", m_values.opt_Acse_Timeout, v); }
bool CDicomConfig::setSocketTimeout(int v) { return write("opt_Socket_Timeout", m_values.opt_Socket_Timeout, v); }
bool CDicomConfig::setForkMode(bool v) { return write("opt_forkMode", m_values.opt_forkMode, v); }
bool CDicomConfig::setForkedChild(bool v) { return write("opt_forkedChild", m_values.opt_forkedChild, v); }
bool CDicomConfig::setExecSync(bool v) { return write("opt_execSync", m_values.opt_execSync, v); }
bool CDicomConfig::setInetdMode(bool v) { return write("opt_inetd_mode", m_values.opt_inetd_mode, v); }
// IsUploadDPFile and opt_ShowPresentationContexrs have no setter among these; in this class their
// values change only through loading or writing the defaults.
bool CDicomConfig::setCorrectUIDPadding(bool v) { return write("opt_correctUIDPadding", m_values.opt_correctUIDPadding, v); }
// clang-format on

}  // namespace tavrinel
