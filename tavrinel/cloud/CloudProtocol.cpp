/*
 * Builds the form requests sent to the cloud servers, reads their JSON replies and decides whether
 * an exchange succeeded. A request takes its timestamp from the shared RequestSequence when it is
 * constructed, and Send gathers its fields and posts them. A reply is parsed in two steps, the
 * common fields first and then ParseExtra for those of its own kind. The Send functions at the end
 * tie these together: they add the path to the server's base address, and where the reply matters
 * they parse it only after code 200.
 */
#include "tavrinel/cloud/CloudProtocol.h"

#include <json/json.h>

#include <cstdio>
#include <memory>

#include "halvane/IOUtility.h"
#include "halvane/MD5.h"

namespace tavrinel {

namespace {

std::string LocalTimeText() {
    return SysUtility::GetCurTimeStr("%Y%m%d%H%M%S");
}

// Parses a JSON object; anything else (bad syntax, an array, a bare value) is unreadable. Text
// after the object is ignored, as the servers' other clients ignore it.
bool ParseObject(const std::string& text, Json::Value& root) {
    // One reader a thread: making one costs more than reading a short reply.
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // With this off, a reply such as {"result":1}xyz still parses.
        builder["failIfExtra"] = false;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    std::string errors;
    // The reader returns false for bad syntax but throws when its nesting limit is passed; both
    // end as an unreadable reply.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
    } catch (const std::exception&) {
        return false;  // e.g. nesting deeper than the reader's limit
    }
    // An array or a bare number parses without error, but looking up a field by name in it would
    // throw, so it is refused here.
    return root.isObject();
}

// A text field: missing or null leaves `out` empty; a string is taken; a number becomes its
// decimal text and a boolean "true" or "false", as servers send them either way; an array or an
// object is wrong.
bool ReadText(const Json::Value& object, const char* name, std::string& out) {
    // On a const value the lookup gives a null value for an absent name and inserts nothing, so
    // missing and null are handled alike.
    const Json::Value& value = object[name];
    if (value.isNull()) {
        out.clear();
        return true;
    }
    // asString throws for an array or an object, so those are turned away first.
    if (!value.isString() && !value.isNumeric() && !value.isBool()) return false;
    out = value.asString();
    return true;
}

// An integer field: missing or null leaves `out` as it is.
bool ReadInt(const Json::Value& object, const char* name, int& out) {
    const Json::Value& value = object[name];
    if (value.isNull()) return true;
    // Also checks the range, so asInt cannot throw: 3000000000 is refused, and so is the string
    // "1".
    if (!value.isInt()) return false;
    out = value.asInt();
    return true;
}

}  // namespace

RequestSequence::RequestSequence() : m_timeText(LocalTimeText) {}

RequestSequence::RequestSequence(TimeText timeText) : m_timeText(std::move(timeText)) {}

// Returns the current number and stores its successor without a lock. When another thread gets in
// first, the exchange fails and reloads `current`, so the successor is worked out again and two
// callers do not get the same step.
int RequestSequence::Next() {
    int current = m_next.load();
    int following = 0;
    do {
        // 998 is followed by 999, and 999 by 1, which keeps the number within the three digits
        // that NextTimestamp prints.
        following = current + 1 >= 1000 ? 1 : current + 1;
    } while (!m_next.compare_exchange_weak(current, following));
    return current;
}

// With the default clock text this makes 17 digits: 20240305090702 and number 45 give
// 20240305090702045. A supplied time text may have up to 28 characters before the number would be
// cut off.
std::string RequestSequence::NextTimestamp() {
    const std::string time = m_timeText();
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", time.c_str(), Next());
    return text;
}

// Fixed here and not at sending, so sending the same object twice repeats the timestamp; a new one
// needs a new request.
CHttpRequestData::CHttpRequestData(RequestSequence& sequence)
    : m_timestamp(sequence.NextTimestamp()) {}

void CHttpRequestData::FillFields(FormFieldMap& fields) const {
    fields["timestamp"] = m_timestamp;
}

// Returns the code from PostForm unchanged; the exchange functions below compare it with 200.
int CHttpRequestData::Send(CHttpManageVX& manager, const std::string& url,
                           std::string& reply) const {
    FormFieldMap fields;
    FillFields(fields);
    return manager.PostForm(reply, url, fields);
}

CancelFileUploadRequestData::CancelFileUploadRequestData(RequestSequence& sequence,
                                                         std::uint32_t fileId)
    : CHttpRequestData(sequence), m_fileId(fileId) {}

void CancelFileUploadRequestData::FillFields(FormFieldMap& fields) const {
    CHttpRequestData::FillFields(fields);
    fields["fileId"] = std::to_string(m_fileId);
}

FileNameMappingRequestData::FileNameMappingRequestData(RequestSequence& sequence,
                                                       std::uint32_t fileId, std::string fileName,
                                                       std::string studyUID, std::string seriesUID,
                                                       std::string sopUID)
    : CancelFileUploadRequestData(sequence, fileId),
      m_fileName(std::move(fileName)),
      m_studyUID(std::move(studyUID)),
      m_seriesUID(std::move(seriesUID)),
      m_sopUID(std::move(sopUID)) {}

void FileNameMappingRequestData::FillFields(FormFieldMap& fields) const {
    CancelFileUploadRequestData::FillFields(fields);
    fields["fileName"] = m_fileName;
    fields["studyUID"] = m_studyUID;
    fields["seriesUID"] = m_seriesUID;
    fields["sopUID"] = m_sopUID;
}

// The base class is constructed first, so timestamp() is ready when the digest is made. The digest
// and the "timestamp" field must carry the same text, and both come from that one stored value.
CLoginRequestData::CLoginRequestData(RequestSequence& sequence, std::string userName,
                                     const std::string& password, int userType, int operatorType)
    : CHttpRequestData(sequence),
      m_userName(std::move(userName)),
      m_passwordDigest(PasswordDigest(timestamp(), password)),
      m_userType(userType),
      m_operatorType(operatorType) {}

// The password is hashed alone, then the timestamp is put in front of that hash and the whole is
// hashed again. The same password therefore gives a different digest for each timestamp.
std::string CLoginRequestData::PasswordDigest(const std::string& timestamp,
                                              const std::string& password) {
    const std::string inner = MD5_::getMD5Str(password.c_str(), false, false);
    return MD5_::getMD5Str((timestamp + inner).c_str(), false, false);
}

void CLoginRequestData::FillFields(FormFieldMap& fields) const {
    CHttpRequestData::FillFields(fields);
    fields["userName"] = m_userName;
    fields["password"] = m_passwordDigest;
    fields["userType"] = std::to_string(m_userType);
    fields["operatorType"] = std::to_string(m_operatorType);
    // A fixed text in the login form; the program's own version goes out under this name only in
    // CVersionRequestData.
    fields.insert_or_assign("version", std::string("1"));
}

CLoginRequestDataBase::CLoginRequestDataBase(RequestSequence& sequence, std::string userName,
                                             const std::string& password, int userType,
                                             int operatorType, std::string token)
    : CLoginRequestData(sequence, std::move(userName), password, userType, operatorType),
      m_token(std::move(token)) {}

void CLoginRequestDataBase::FillFields(FormFieldMap& fields) const {
    CLoginRequestData::FillFields(fields);
    fields["token"] = m_token;
}

CVersionRequestData::CVersionRequestData(RequestSequence& sequence, std::string programVersion)
    : CHttpRequestData(sequence), m_version(std::move(programVersion)) {}

// The base class's fields are not added, so this form has no timestamp, although constructing the
// request still used up a number of the sequence.
void CVersionRequestData::FillFields(FormFieldMap& fields) const {
    fields["version"] = m_version;
    fields.insert_or_assign("type", std::string("5"));
    fields.insert_or_assign("versionType", std::string("4"));
}

// Writes the file id with its highest byte first, then the count and the index in one byte each:
// id 258, count 3, index 1 give 00 00 01 02 03 01. Count and index keep only their low byte, so
// they must not exceed 255. The result holds zero bytes and has to be passed on with its size, not
// as a zero-terminated string.
std::string FileBlockHeader(std::uint32_t fileId, unsigned blockCount, unsigned blockIndex) {
    std::string header(6, '\0');
    header[0] = static_cast<char>((fileId >> 24) & 0xff);
    header[1] = static_cast<char>((fileId >> 16) & 0xff);
    header[2] = static_cast<char>((fileId >> 8) & 0xff);
    header[3] = static_cast<char>(fileId & 0xff);
    header[4] = static_cast<char>(blockCount & 0xff);
    header[5] = static_cast<char>(blockIndex & 0xff);
    return header;
}

// The common fields are read before ParseExtra because the login reply looks at `result` there. On
// false, fields read before the failing one have already been changed, so the object should not be
// used as a reply.
bool CHttpResponseData::ParseReply(const std::string& text) {
    Json::Value root;
    if (!ParseObject(text, root)) return false;
    if (!ReadText(root, "timestamp", timestamp)) return false;
    if (!ReadInt(root, "result", result)) return false;
    if (!ReadText(root, "message", message)) return false;
    return ParseExtra(root);
}

// For replies whose result is a text and whose message is named "msg". It fills `resultText` and
// leaves the integer `result` alone, so success has to be judged with IsVersionSuccess, not
// IsResultSuccess.
bool CHttpResponseData::ParseResultReply(const std::string& text) {
    Json::Value root;
    if (!ParseObject(text, root)) return false;
    if (!ReadText(root, "result", resultText)) return false;
    if (!ReadText(root, "msg", message)) return false;
    return ParseExtra(root);
}

bool CHttpResponseData::ParseExtra(const Json::Value&) {
    return true;
}

bool CLoginResponseData::ParseExtra(const Json::Value& object) {
    // A refused login is still a readable reply, and its url and token are not looked at, whatever
    // their type.
    if (result != 1) return true;
    // ReadText would clear the value for a missing field; the isMember test leaves it as it was. A
    // field present as null does clear it.
    if (object.isMember("url") && !ReadText(object, "url", url)) return false;
    if (object.isMember("token") && !ReadText(object, "token", token)) return false;
    return true;
}

bool UploadFileResponseData::ParseExtra(const Json::Value& object) {
    if (object.isMember("blockid") && !ReadText(object, "blockid", blockId)) return false;
    return true;
}

bool CVersionResponseData::ParseExtra(const Json::Value& object) {
    if (resultText != "0000") return true;
    const Json::Value& info = object["versionInfo"];
    // A successful reply without version details is accepted, and the detail fields keep their
    // earlier values.
    if (info.isNull()) return true;
    if (!info.isObject()) return false;
    // Reading stops at the first field of a wrong type, with those before it already stored.
    if (!ReadText(info, "version", version) || !ReadText(info, "versionDesc", description) ||
        !ReadText(info, "url", url) || !ReadText(info, "terminalType", terminalType) ||
        !ReadText(info, "versionType", versionType)) {
        return false;
    }
    // The update flag is taken only when it holds an integer; anything else leaves it 0.
    const Json::Value& flag = info["updateFlag"];
    if (flag.isInt()) updateFlag = flag.asInt();
    return true;
}

// Stricter than IsResultSuccess: a reply with result 1 but an empty url or token parses well and
// still does not count as a login.
bool IsLoginSuccess(const ExchangeOutcome& outcome, const CLoginResponseData& reply) {
    return outcome.code == 200 && outcome.parsed && reply.result == 1 && !reply.url.empty() &&
           !reply.token.empty();
}

bool IsResultSuccess(const ExchangeOutcome& outcome, const CHttpResponseData& reply) {
    return outcome.code == 200 && outcome.parsed && reply.result == 1;
}

bool IsVersionSuccess(const ExchangeOutcome& outcome, const CVersionResponseData& reply) {
    return outcome.code == 200 && outcome.parsed && reply.resultText == "0000";
}

ExchangeOutcome SendFileNameMapping(CHttpManageVX& manager, const std::string& base,
                                    const FileNameMappingRequestData& request,
                                    CHttpResponseData& reply) {
    ExchangeOutcome outcome;
    std::string text;
    outcome.code = request.Send(manager, base + "/fileNameMap", text);
    // The && keeps the body from being parsed unless the code is 200; otherwise `reply` stays
    // untouched and the outcome is neither parsed nor successful.
    outcome.parsed = outcome.code == 200 && reply.ParseReply(text);
    outcome.success = IsResultSuccess(outcome, reply);
    return outcome;
}

ExchangeOutcome SendFileBlock(CHttpManageVX& manager, const std::string& base, const void* block,
                              std::size_t length, UploadFileResponseData& reply) {
    ExchangeOutcome outcome;
    std::string text;
    // The block is posted exactly as given; no FileBlockHeader is put in front of it here.
    outcome.code = manager.PostBinary(text, base + "/fileUpload", block, length);
    outcome.parsed = outcome.code == 200 && reply.ParseReply(text);
    outcome.success = IsResultSuccess(outcome, reply);
    return outcome;
}

// The body is dropped, so the caller learns only the code and not whether the server accepted the
// cancellation.
int SendCancelUpload(CHttpManageVX& manager, const std::string& base,
                     const CancelFileUploadRequestData& request) {
    std::string ignored;
    return request.Send(manager, base + "/cancelUpload", ignored);
}

int SendHeartBeat(CHttpManageVX& manager, const std::string& base,
                  const CHttpRequestData& request) {
    std::string ignored;
    return request.Send(manager, base + "/heartBeat", ignored);
}

// The paths added above begin with "/", so a closing slash is removed to avoid a double one. Only
// one goes: "base/" becomes "base", but "base//" becomes "base/".
std::string FileServerBaseFromUrl(const std::string& url) {
    if (!url.empty() && url.back() == '/') return url.substr(0, url.size() - 1);
    return url;
}

}  // namespace tavrinel
