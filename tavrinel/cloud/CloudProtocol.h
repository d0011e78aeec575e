#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "tavrinel/cloud/HttpManageVX.h"

namespace Json {
class Value;
}

namespace tavrinel {

// The sequence number behind request timestamps. One instance belongs to the process's cloud
// context and is shared by every thread that makes requests.
class RequestSequence {
public:
    // Supplies the local time as "%Y%m%d%H%M%S"; the default reads the system clock.
    using TimeText = std::function<std::string()>;

    RequestSequence();
    explicit RequestSequence(TimeText timeText);

    // 0, 1, ... 999, then 1 again (0 is used only once per run).
    int Next();
    // The time text followed by the next sequence number as three digits.
    std::string NextTimestamp();

private:
    TimeText m_timeText;
    std::atomic<int> m_next{0};
};

// A form request; its "timestamp" is fixed when the object is made.
class CHttpRequestData {
public:
    explicit CHttpRequestData(RequestSequence& sequence);
    virtual ~CHttpRequestData() = default;

    // Adds this class's fields after its base's.
    virtual void FillFields(FormFieldMap& fields) const;

    // PostForm of the filled fields; returns its result code.
    int Send(CHttpManageVX& manager, const std::string& url, std::string& reply) const;

    const std::string& timestamp() const { return m_timestamp; }

private:
    std::string m_timestamp;
};

class CancelFileUploadRequestData : public CHttpRequestData {
public:
    CancelFileUploadRequestData(RequestSequence& sequence, std::uint32_t fileId);
    void FillFields(FormFieldMap& fields) const override;

private:
    std::uint32_t m_fileId;
};

class FileNameMappingRequestData : public CancelFileUploadRequestData {
public:
    FileNameMappingRequestData(RequestSequence& sequence, std::uint32_t fileId,
                               std::string fileName, std::string studyUID, std::string seriesUID,
                               std::string sopUID);
    void FillFields(FormFieldMap& fields) const override;

private:
    std::string m_fileName;
    std::string m_studyUID;
    std::string m_seriesUID;
    std::string m_sopUID;
};

// The password as typed is reduced to its digest at construction and not kept.
class CLoginRequestData : public CHttpRequestData {
public:
    CLoginRequestData(RequestSequence& sequence, std::string userName, const std::string& password,
                      int userType, int operatorType);
    void FillFields(FormFieldMap& fields) const override;

    // MD5 hex of timestamp followed by the MD5 hex of the password (all lower case).
    static std::string PasswordDigest(const std::string& timestamp, const std::string& password);

private:
    std::string m_userName;
    std::string m_passwordDigest;
    int m_userType;
    int m_operatorType;
};

class CLoginRequestDataBase : public CLoginRequestData {
public:
    CLoginRequestDataBase(RequestSequence& sequence, std::string userName,
                          const std::string& password, int userType, int operatorType,
                          std::string token);
    void FillFields(FormFieldMap& fields) const override;

private:
    std::string m_token;
};

// Sends "version", "type", "versionType" only: no "timestamp".
class CVersionRequestData : public CHttpRequestData {
public:
    CVersionRequestData(RequestSequence& sequence, std::string programVersion);
    void FillFields(FormFieldMap& fields) const override;

private:
    std::string m_version;
};

// The 6-byte header in front of every block: file id (network byte order), block count and
// block index, each cut to its low 8 bits.
std::string FileBlockHeader(std::uint32_t fileId, unsigned blockCount, unsigned blockIndex);

// A JSON reply. The parsers never throw: text that is not a JSON object, or a known field of
// the wrong type, makes the reply unreadable (false).
class CHttpResponseData {
public:
    virtual ~CHttpResponseData() = default;

    // "timestamp", "result" (integer; stays 1 when missing or null), "message", then ParseExtra.
    virtual bool ParseReply(const std::string& text);
    // "result" as text into resultText, "msg" into message, then ParseExtra.
    virtual bool ParseResultReply(const std::string& text);
    virtual bool ParseExtra(const Json::Value& object);

    std::string timestamp;
    int result = 1;
    std::string message;
    std::string resultText;
};

class CLoginResponseData : public CHttpResponseData {
public:
    bool ParseExtra(const Json::Value& object) override;

    std::string url;
    std::string token;
};

class UploadFileResponseData : public CHttpResponseData {
public:
    bool ParseExtra(const Json::Value& object) override;

    std::string blockId;
};

class CVersionResponseData : public CHttpResponseData {
public:
    bool ParseExtra(const Json::Value& object) override;

    std::string version;
    int updateFlag = 0;
    std::string description;
    std::string url;
    std::string terminalType;
    std::string versionType;
};

// How one exchange went: the transport's result code, whether the reply was readable, and the
// verdict of the exchange's success rule.
struct ExchangeOutcome {
    int code = 0;
    bool parsed = false;
    bool success = false;
};

// The success rules of the exchanges.
bool IsLoginSuccess(const ExchangeOutcome& outcome, const CLoginResponseData& reply);
bool IsResultSuccess(const ExchangeOutcome& outcome, const CHttpResponseData& reply);
bool IsVersionSuccess(const ExchangeOutcome& outcome, const CVersionResponseData& reply);

// The file server exchanges; `base` is the session's file server base.
ExchangeOutcome SendFileNameMapping(CHttpManageVX& manager, const std::string& base,
                                    const FileNameMappingRequestData& request,
                                    CHttpResponseData& reply);
// `block` is the header of FileBlockHeader followed by the block's bytes.
ExchangeOutcome SendFileBlock(CHttpManageVX& manager, const std::string& base, const void* block,
                              std::size_t length, UploadFileResponseData& reply);
// Not judged: only the transport's result code comes back.
int SendCancelUpload(CHttpManageVX& manager, const std::string& base,
                     const CancelFileUploadRequestData& request);
int SendHeartBeat(CHttpManageVX& manager, const std::string& base, const CHttpRequestData& request);

// The login reply's url with one trailing "/" removed.
std::string FileServerBaseFromUrl(const std::string& url);

}  // namespace tavrinel
