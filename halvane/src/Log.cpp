/*
 * Writes text logs to daily files and raw byte records to time-stamped files. In BaseLog the Write
 * overloads lead to WriteLine, which works out the file name for the current day, switches files
 * when it differs, and then writes and flushes. BinaryFileRecorder sends its writes through
 * writeCounted, which gets an open file from openFile. Both take the time from a replaceable
 * source and format it as local time. Neither takes a lock, so threads sharing an object must take
 * turns.
 */
#include "halvane/Log.h"

#include <cstdio>

#include "halvane/IOUtility.h"

namespace {

const char* const kLevelTooLow = "日志等级过低！";
const char* const kBadNameRule = "日志名称规则错误！";

std::string FormatLocal(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    // strftime returns 0 when the text does not fit, which would give an empty string; the formats
    // used in this code stay well below 64 characters.
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

const char* DateFormat(EBaseLogNameRule rule) {
    switch (rule) {
        case BASELOG_NAME_YYYYMMDD:
            return "%Y%m%d";
        case BASELOG_NAME_YYMMDD:
            return "%y%m%d";
        case BASELOG_NAME_YYYY_MM_DD:
            return "%Y_%m_%d";
        case BASELOG_NAME_YY_MM_DD:
            return "%y_%m_%d";
        case BASELOG_NAME_YYYY_MM_DD_DASH:
            return "%Y-%m-%d";
        case BASELOG_NAME_YY_MM_DD_DASH:
            return "%y-%m-%d";
    }
    // Reached for a value without a case above; ComputeFileName turns it into an error.
    return nullptr;
}

// Zero stands for "no number" and is shown as a dash.
std::string NumberOrDash(std::uint32_t value) {
    return value == 0 ? std::string("-") : std::to_string(value);
}

// Returns a reference, either to the caller's text or to the static dash, so the result must not
// outlive the argument.
const std::string& TextOrDash(const std::string& text) {
    static const std::string dash = "-";
    return text.empty() ? dash : text;
}

}  // namespace

LogItem::~LogItem() = default;

BaseLog::BaseLog() {
    // Both buffers are members and keep their capacity, so ordinary lines need no new allocation.
    lineBuffer.reserve(2048);
    textBuffer.reserve(2048);
}

BaseLog::BaseLog(EBaseLogLevels level, const std::string& path) : BaseLog() {
    logLevel = level;
    logPath = path;
}

BaseLog::~BaseLog() {
    Close();
}

const char* BaseLog::LevelName(EBaseLogLevels level) {
    switch (level) {
        case BASELOG_FATAL:
            return "FATAL";
        case BASELOG_ERROR:
            return "ERROR";
        case BASELOG_WARNING:
            return "WARNING";
        case BASELOG_INFO:
            return "INFO";
        case BASELOG_DEBUG:
            return "DEBUG";
        case BASELOG_TRACE:
            return "TRACE";
    }
    return "-";
}

// The time source, when set, replaces the system clock for both file names and line stamps.
std::time_t BaseLog::Now() const {
    return timeSource ? timeSource() : std::time(nullptr);
}

// A level passes when its numeric value is not above logLevel. lastErrMsg is set on refusal but
// not cleared by a later success, so read it only after a false result.
bool BaseLog::CheckLevel(EBaseLogLevels level) {
    if (level > logLevel) {
        lastErrMsg = kLevelTooLow;
        return false;
    }
    return true;
}

bool BaseLog::ComputeFileName(std::time_t now) {
    const char* format = DateFormat(nameRule);
    if (format == nullptr) {
        wantedFile.clear();
        lastErrMsg = kBadNameRule;
        return false;
    }
    // The parts are joined as they are, so logPath needs its own trailing separator. Example:
    // "/logs/", "srv", 20300102 and "app" give "/logs/srv20300102.app".
    wantedFile = logPath + head + FormatLocal(now, format) + "." + exeName;
    return true;
}

bool BaseLog::WriteLine(const std::string& text, bool withTime) {
    // Read once, so the file's day and the line's stamp come from the same moment, even around
    // midnight.
    const std::time_t now = Now();
    if (!ComputeFileName(now)) return false;
    // The name changes with the day, but also after a setter altered the path, head, rule or
    // extension.
    if (opened && wantedFile != currentFile) Close();
    if (!opened) {
        stream.clear();
        // Append mode keeps earlier lines when the program restarts on the same day.
        stream.open(wantedFile, std::ios::out | std::ios::app);
        if (!stream.is_open()) {
            stream.clear();
            lastErrMsg = "打开文件\"" + wantedFile + "\"失败！";
            return false;
        }
        opened = true;
        currentFile = wantedFile;
    }
    lineBuffer.clear();
    if (withTime) lineBuffer = FormatLocal(now, "%Y-%m-%d %H:%M:%S ");
    lineBuffer += text;
    lineBuffer += '\n';
    stream << lineBuffer;
    // Hands each line to the system at once, so it does not wait in the stream's buffer.
    stream.flush();
    return true;
}

// Has no level, so it skips CheckLevel and is written whatever logLevel is.
bool BaseLog::Write(const std::string& text, bool withTime) {
    return WriteLine(text, withTime);
}

bool BaseLog::Write(EBaseLogLevels level, const std::string& text, bool withTime) {
    if (!CheckLevel(level)) return false;
    return WriteLine(text, withTime);
}

// Example: numbers 7 and 0, level INFO, tags "net" and empty, message "up" give "<time
// (7:-)[INFO]>[net][-]:up". The time is already inside, so WriteLine is told not to add one.
bool BaseLog::Write(const LogItem& item) {
    if (!CheckLevel(item.level)) return false;
    textBuffer.assign(1, '<');  // not = "<": GCC 12 at -O2 warns falsely (-Wrestrict) on that
    textBuffer += item.timeText.empty() ? FormatLocal(Now(), "%Y-%m-%d %H:%M:%S") : item.timeText;
    textBuffer += " (" + NumberOrDash(item.firstNumber) + ":" + NumberOrDash(item.secondNumber);
    textBuffer += ")[";
    textBuffer += LevelName(item.level);
    textBuffer += "]>[" + TextOrDash(item.firstTag) + "][" + TextOrDash(item.secondTag) + "]:";
    textBuffer += item.message;
    return WriteLine(textBuffer, false);
}

bool BaseLog::Write(EBaseLogLevels level, const std::string& message, const std::string& firstTag,
                    const std::string& secondTag, std::uint32_t firstNumber,
                    std::uint32_t secondNumber) {
    LogItem item;
    item.level = level;
    item.message = message;
    item.firstTag = firstTag;
    item.secondTag = secondTag;
    item.firstNumber = firstNumber;
    item.secondNumber = secondNumber;
    return Write(item);
}

// May be called repeatedly. The log is not finished by it: the next write opens the file again.
void BaseLog::Close() {
    if (opened) {
        stream.close();
        stream.clear();
        opened = false;
    }
}

bool BaseLog::IsOpened() const {
    return opened;
}
std::string BaseLog::GetLastErrMsg() const {
    return lastErrMsg;
}
EBaseLogNameRule BaseLog::GetNameRule() const {
    return nameRule;
}
// Takes effect at the next write, because WriteLine builds the name afresh each time. The same
// holds for the head, path and extension setters.
void BaseLog::SetNameRule(EBaseLogNameRule rule) {
    nameRule = rule;
}
EBaseLogLevels BaseLog::GetLogLevel() const {
    return logLevel;
}
void BaseLog::SetLogLevel(EBaseLogLevels level) {
    logLevel = level;
}
std::string BaseLog::GetHead() const {
    return head;
}
void BaseLog::SetHead(const std::string& value) {
    head = value;
}
std::string BaseLog::GetExeName() const {
    return exeName;
}
void BaseLog::SetExeName(const std::string& value) {
    exeName = value;
}
std::string BaseLog::GetLogPath() const {
    return logPath;
}
void BaseLog::SetLogPath(const std::string& value) {
    logPath = value;
}
void BaseLog::SetTimeSource(LogTimeSource source) {
    timeSource = std::move(source);
}

BinaryFileRecorder::BinaryFileRecorder() = default;

BinaryFileRecorder::~BinaryFileRecorder() {
    close();
}

std::time_t BinaryFileRecorder::now() const {
    return timeSource ? timeSource() : std::time(nullptr);
}

// Opens a file named from path, head, second-precise stamp, sequence number and tail. Expects the
// previous file to be closed already.
bool BinaryFileRecorder::openNewFile(std::time_t when) {
    const std::string stamp = FormatLocal(when, "%Y%m%d%H%M%S");
    const std::string name =
        filePath + headName + stamp + "_" + std::to_string(sequence) + fileTailName;
    // Advances even when the open fails. After 9 it returns to 1; it tells apart files opened
    // within the same second.
    sequence = sequence + 1 >= 10 ? 1 : sequence + 1;
    stream.clear();
    stream.open(name, std::ios::out | std::ios::app | std::ios::binary);
    opened = stream.is_open();
    if (!opened) {
        stream.clear();
        fileStamp.clear();
        return false;
    }
    // The first 8 characters are the day, which openFile compares to notice a date change.
    fileStamp = stamp.substr(0, 8);
    return true;
}

// Keeps the open file while the day is the same; otherwise closes it and starts a new one.
bool BinaryFileRecorder::openFile() {
    const std::time_t when = now();
    if (opened) {
        if (FormatLocal(when, "%Y%m%d") == fileStamp) return true;
        close();
    }
    return openNewFile(when);
}

bool BinaryFileRecorder::writeCounted(const unsigned char* data, unsigned length, bool lineFeed) {
    if (!openFile()) return false;
    // Writes the whole record and reports the stream state. Null data is accepted with length 0,
    // as writeln() without arguments passes it.
    auto put = [&] {
        if (length > 0) stream.write(reinterpret_cast<const char*>(data), length);
        if (lineFeed) stream.put('\n');
        return static_cast<bool>(stream);
    };
    // On failure the complete record is tried once more in a new file; the old file may keep a
    // part of it. A second failure closes the file and gives false.
    if (!put()) {
        close();
        if (!openNewFile(now()) || !put()) {
            close();
            return false;
        }
    }
    stream.flush();
    if (writeTotal > 0) {
        ++writeCount;
        if (writeCount == writeTotal) close();
    }
    return true;
}

bool BinaryFileRecorder::write(const unsigned char* data, unsigned length) {
    return writeCounted(data, length, false);
}

bool BinaryFileRecorder::writeln(const unsigned char* data, unsigned length) {
    return writeCounted(data, length, true);
}

bool BinaryFileRecorder::writeln() {
    return writeCounted(nullptr, 0, true);
}

// Clears the stamp even when nothing is open. The next write starts a file with a new name, not
// the old one.
void BinaryFileRecorder::close() {
    if (opened) {
        stream.close();
        stream.clear();
        opened = false;
    }
    fileStamp.clear();
}

std::string BinaryFileRecorder::getFilePath() const {
    return filePath;
}

void BinaryFileRecorder::setFilePath(const std::string& path) {
    filePath = path;
    // A non-empty path gets its trailing separator here, since openNewFile joins the parts
    // directly. An empty one stays empty, which means the current folder.
    if (!filePath.empty()) IOUtility::getFullPath(filePath);
}

std::string BinaryFileRecorder::getHeadName() const {
    return headName;
}
// Applies from the next file on; one already open keeps its name, unlike in BaseLog. The tail and
// path setters behave the same way.
void BinaryFileRecorder::setHeadName(const std::string& value) {
    headName = value;
}
std::string BinaryFileRecorder::getFileTailName() const {
    return fileTailName;
}
void BinaryFileRecorder::setFileTailName(const std::string& value) {
    fileTailName = value;
}
int BinaryFileRecorder::getWriteTotal() const {
    return writeTotal;
}
void BinaryFileRecorder::setWriteTotal(int value) {
    writeTotal = value;
}
// An empty function brings back the system clock.
void BinaryFileRecorder::setTimeSource(LogTimeSource source) {
    timeSource = std::move(source);
}
