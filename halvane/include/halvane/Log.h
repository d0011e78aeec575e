#pragma once

#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

enum EBaseLogLevels : int {
    BASELOG_FATAL = 1,
    BASELOG_ERROR = 2,
    BASELOG_WARNING = 3,
    BASELOG_INFO = 4,
    BASELOG_DEBUG = 5,
    BASELOG_TRACE = 6,
};

// strftime format of the date part of a log file name.
enum EBaseLogNameRule : int {
    BASELOG_NAME_YYYYMMDD = 0,         // "%Y%m%d"
    BASELOG_NAME_YYMMDD = 1,           // "%y%m%d"
    BASELOG_NAME_YYYY_MM_DD = 2,       // "%Y_%m_%d"
    BASELOG_NAME_YY_MM_DD = 3,         // "%y_%m_%d"
    BASELOG_NAME_YYYY_MM_DD_DASH = 4,  // "%Y-%m-%d"
    BASELOG_NAME_YY_MM_DD_DASH = 5,    // "%y-%m-%d"
};

// Where the log classes read the current time (seconds since the epoch, shown in local time).
// Empty means the system clock; tests set their own to move across days.
using LogTimeSource = std::function<std::time_t()>;

// One structured log line: "<time (first:second)[LEVEL]>[firstTag][secondTag]:message".
class LogItem {
public:
    virtual ~LogItem();

    std::string timeText;            // empty: the current local time
    std::uint32_t firstNumber = 0;   // 0 prints "-"
    std::uint32_t secondNumber = 0;  // 0 prints "-"
    EBaseLogLevels level = BASELOG_INFO;
    std::string firstTag;   // empty prints "-"
    std::string secondTag;  // empty prints "-"
    std::string message;
    std::string extraText;  // not printed
};

// A text log writing one line per call into a file per day, filtered by level.
// Single-threaded: one thread at a time.
class BaseLog {
public:
    BaseLog();
    BaseLog(EBaseLogLevels level, const std::string& path);
    ~BaseLog();
    BaseLog(const BaseLog&) = delete;
    BaseLog& operator=(const BaseLog&) = delete;

    // Each Write returns true when the line was written; false leaves the reason in
    // GetLastErrMsg. withTime prefixes "%Y-%m-%d %H:%M:%S ".
    bool Write(const std::string& text, bool withTime = true);
    bool Write(EBaseLogLevels level, const std::string& text, bool withTime = true);
    bool Write(const LogItem& item);
    bool Write(EBaseLogLevels level, const std::string& message, const std::string& firstTag,
               const std::string& secondTag, std::uint32_t firstNumber, std::uint32_t secondNumber);

    void Close();
    bool IsOpened() const;
    std::string GetLastErrMsg() const;

    // A changed name part takes effect at the next write.
    EBaseLogNameRule GetNameRule() const;
    void SetNameRule(EBaseLogNameRule rule);
    EBaseLogLevels GetLogLevel() const;
    void SetLogLevel(EBaseLogLevels level);
    std::string GetHead() const;
    void SetHead(const std::string& value);
    std::string GetExeName() const;
    void SetExeName(const std::string& value);
    // Used unchanged as the folder prefix: it must end with a separator.
    std::string GetLogPath() const;
    void SetLogPath(const std::string& value);

    void SetTimeSource(LogTimeSource source);

    // The printed name of a level, "-" for an unknown value.
    static const char* LevelName(EBaseLogLevels level);

private:
    bool CheckLevel(EBaseLogLevels level);
    bool ComputeFileName(std::time_t now);
    bool WriteLine(const std::string& text, bool withTime);
    std::time_t Now() const;

    std::ofstream stream;
    EBaseLogNameRule nameRule = BASELOG_NAME_YYYYMMDD;
    EBaseLogLevels logLevel = BASELOG_INFO;
    std::string head;
    std::string exeName = "log";
    std::string logPath = "./";
    bool opened = false;
    std::string lastErrMsg;
    std::string currentFile;
    std::string wantedFile;
    std::string lineBuffer;
    std::string textBuffer;
    LogTimeSource timeSource;
};

// Appends raw records to time-stamped files "<path><head><%Y%m%d%H%M%S>_<1..9><tail>",
// starting a new file every day. Single-threaded.
class BinaryFileRecorder {
public:
    BinaryFileRecorder();
    virtual ~BinaryFileRecorder();
    BinaryFileRecorder(const BinaryFileRecorder&) = delete;
    BinaryFileRecorder& operator=(const BinaryFileRecorder&) = delete;

    bool write(const unsigned char* data, unsigned length);
    // The bytes and a line feed, counted as one write.
    bool writeln(const unsigned char* data, unsigned length);
    bool writeln();
    // The next write opens a new file.
    void close();

    std::string getFilePath() const;
    // Stored with a trailing separator when not empty.
    void setFilePath(const std::string& path);
    std::string getHeadName() const;
    void setHeadName(const std::string& value);
    std::string getFileTailName() const;
    void setFileTailName(const std::string& value);
    // When positive, the file is closed after that many counted writes since construction.
    int getWriteTotal() const;
    void setWriteTotal(int value);

    void setTimeSource(LogTimeSource source);

private:
    bool openFile();
    bool openNewFile(std::time_t now);
    bool writeCounted(const unsigned char* data, unsigned length, bool lineFeed);
    std::time_t now() const;

    int writeTotal = 0;
    int writeCount = 0;
    std::ofstream stream;
    bool opened = false;
    std::string fileStamp;
    std::string fileTailName = ".bin";
    std::string filePath;
    int sequence = 1;
    std::string headName;
    LogTimeSource timeSource;
};
