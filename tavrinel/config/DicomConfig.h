#pragma once

#include <string>

#include "tavrinel/config/IniFile.h"

namespace tavrinel {

class AppLog;

// The companion receiver's options, one per key of section [DicomSCP] of "DicomConfig.ini",
// named exactly as the keys (spelling included). The initial values are those written when the
// file is created and those read when a key is missing.
struct DicomSCPSettings {
    bool IsUploadDPFile = false;
    bool opt_ShowPresentationContexrs = false;
    bool opt_UniqueFileNames = false;
    std::string opt_FileNameExtension = ".dcm";
    bool opt_TimeNames = false;
    int opt_port = 5369;
    bool opt_RefuseAssociation = false;
    bool opt_RejectWithoutImplementationUID = false;
    int opt_SleepAfter = 0;
    int opt_SleepDuring = 0;
    int opt_MaxPDU = 16384;
    bool opt_UseMetaheader = true;
    bool opt_AcceptAllXFers = false;
    int opt_NetWorkTransferSyntax = -1;
    int opt_WriteTransferSyntax = -1;
    int opt_GroupLength = 3;
    int opt_SequenceType = 0;
    int opt_PaddingType = 1;
    int opt_FilePad = 0;
    int opt_ItemPad = 0;
    int opt_comPressionLevel = 0;
    bool opt_bitPreserving = false;
    bool opt_ignore = false;
    bool opt_AbortDuringStore = false;
    bool opt_AbortAfterStore = false;
    bool opt_promiscuous = false;
    std::string opt_RespondingAETitle = "QRVNSCP";
    bool opt_SecureConnection = false;
    std::string opt_OutputDirectory = "/";
    int opt_SortStudyMode = 1;
    std::string opt_SortStudyDirPreix;
    std::string opt_execOnReception;
    std::string opt_execOnEndOfStudy;
    bool opt_RenameOnEndOfStudy = false;
    int opt_EndOfStudyTimeout = -1;
    std::string opt_configFile;
    std::string opt_profileName;
    int opt_BlockMode = 0;
    int opt_Dimse_Timeout = 0;
    int opt_Acse_Timeout = 30;
    int opt_Socket_Timeout = 60;
    bool opt_forkMode = false;
    bool opt_forkedChild = false;
    bool opt_execSync = false;
    bool opt_inetd_mode = false;
    bool opt_correctUIDPadding = false;

    bool operator==(const DicomSCPSettings&) const = default;
};

// "DicomConfig.ini", the receiver's settings file, which this program owns: created with every
// key when missing (LF line ends), then changed one key at a time. Values are not checked on
// read: what a hand edit put there is shown and written back unchanged.
class CDicomConfig {
public:
    static constexpr const char* kSection = "DicomSCP";
    static constexpr int kKeyCount = 46;

    // `log` receives the write failures; it must outlive this object (may be null).
    explicit CDicomConfig(const AppLog* log = nullptr);
    virtual ~CDicomConfig() = default;

    // Nothing for an empty folder; else the file is "<folder>/DicomConfig.ini", written with
    // the defaults when no file is there.
    void initDicomConfig(const std::string& configDirectory);
    // Writes every key in creation order with its creation value; the values in memory become
    // those values. False when the file could not be written.
    bool writeDefaultDicomConfig();
    // Reads every key; missing keys take their default.
    void loadDicomConfig();

    const DicomSCPSettings& settings() const { return m_values; }
    const std::string& filePath() const { return m_file.path(); }

    // One writer per key the configuration windows edit: the value is stored and its key
    // written at once. False (and logged) when the file could not be written; the value in
    // memory stays changed and the file as it was.
    bool setUniqueFileNames(bool value);
    bool setFileNameExtension(const std::string& value);
    bool setTimeNames(bool value);
    bool setPort(int value);
    bool setRefuseAssociation(bool value);
    bool setRejectWithoutImplementationUID(bool value);
    bool setSleepAfter(int value);
    bool setSleepDuring(int value);
    bool setMaxPDU(int value);
    bool setUseMetaheader(bool value);
    bool setAcceptAllXFers(bool value);
    bool setNetWorkTransferSyntax(int value);
    bool setWriteTransferSyntax(int value);
    bool setGroupLength(int value);
    bool setSequenceType(int value);
    bool setPaddingType(int value);
    bool setFilePad(int value);
    bool setItemPad(int value);
    bool setComPressionLevel(int value);
    bool setBitPreserving(bool value);
    bool setIgnore(bool value);
    bool setAbortDuringStore(bool value);
    bool setAbortAfterStore(bool value);
    bool setPromiscuous(bool value);
    bool setRespondingAETitle(const std::string& value);
    bool setSecureConnection(bool value);
    bool setOutputDirectory(const std::string& value);
    bool setSortStudyMode(int value);
    bool setSortStudyDirPreix(const std::string& value);
    bool setExecOnReception(const std::string& value);
    bool setExecOnEndOfStudy(const std::string& value);
    bool setRenameOnEndOfStudy(bool value);
    bool setEndOfStudyTimeout(int value);
    bool setConfigFile(const std::string& value);
    bool setProfileName(const std::string& value);
    bool setBlockMode(int value);
    bool setDimseTimeout(int value);
    bool setAcseTimeout(int value);
    bool setSocketTimeout(int value);
    bool setForkMode(bool value);
    bool setForkedChild(bool value);
    bool setExecSync(bool value);
    bool setInetdMode(bool value);
    bool setCorrectUIDPadding(bool value);

private:
    bool write(const char* key, bool& field, bool value);
    bool write(const char* key, int& field, int value);
    bool write(const char* key, std::string& field, const std::string& value);
    bool writeText(const char* key, const std::string& text);

    const AppLog* m_log;
    IniFile m_file;
    DicomSCPSettings m_values;
};

}  // namespace tavrinel
