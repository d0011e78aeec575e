#pragma once

#include <cstdint>
#include <string>

#include "halvane/MsgQueue.h"
#include "tavrinel/model/StudyModel.h"

namespace tavrinel {

// Ids of the messages the upload workers post to the result queue.
constexpr int kUploadProgressMsgId = 8101;   // one more block accepted
constexpr int kUploadResultMsgId = 8102;     // the upload ended (result 1 or -1)
constexpr int kUploadCancelledMsgId = 8103;  // the worker stopped on request

// Every result-queue message carries the file it is about.
class CFileObjectMsg : public Cmessagebase {
public:
    CFileObjectMsg(int id, FileObjectPtr file) : Cmessagebase(id), fileObject(std::move(file)) {}
    FileObjectPtr fileObject;
};

class CUploadFileObjectMsg : public CFileObjectMsg {
public:
    using CFileObjectMsg::CFileObjectMsg;
};

class UploadProgressMsg : public CUploadFileObjectMsg {
public:
    UploadProgressMsg(FileObjectPtr file, std::int32_t blockCount, std::int32_t blocksDone)
        : CUploadFileObjectMsg(kUploadProgressMsgId, std::move(file)),
          blockCount(blockCount),
          blocksDone(blocksDone) {}
    std::int32_t blockCount;
    std::int32_t blocksDone;
};

// Why an upload failed, for the result handling: a file that is gone or changed is not tried
// again, and a run of server refusals hints at a lost session.
enum class UploadFailure {
    None,
    FileGone,     // the file no longer exists
    FileChanged,  // its size is not the size recorded at intake
    Network,      // no answer from the server (negative transport code)
    Server,       // the server is in trouble: a status other than 200, an unreadable reply
    Refused,      // the server refused: a readable reply with a result other than 1, or 401/403
    Local,        // anything else on this machine (a read error, a file it may not open)
    Unusable,     // the target cannot take this file at all (no study uid for an archive)
    // The target refused the agent's credentials (401/403 from an archive): nothing is tried
    // again until the settings change.
    LoginRefused,
};

// Made with result 1 and an empty text; the poster sets both.
class CResultMessage : public CFileObjectMsg {
public:
    CResultMessage(int id, FileObjectPtr file) : CFileObjectMsg(id, std::move(file)) {}
    int result = 1;
    std::string text;
    UploadFailure failure = UploadFailure::None;
};

}  // namespace tavrinel
