/*
 * Replaces the toolkit's log output with an appender that writes to the application log. The
 * appender takes the file name from a per-thread pointer that DicomFileScope sets and restores, so
 * reads on different threads don't mix up their paths.
 */
#include "tavrinel/model/DicomToolkitLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include "tavrinel/base/AppLog.h"

namespace tavrinel {
namespace {

namespace log4cplus = dcmtk::log4cplus;

// Points at the caller's string, not at a copy, so that string must outlive the scope.
thread_local const std::string* currentFile = nullptr;

class AppLogAppender final : public log4cplus::Appender {
public:
    explicit AppLogAppender(AppLog log) : m_log(std::move(log)) {}
    // log4cplus needs this call in the derived destructor: it runs the virtual close(), which the
    // base destructor could no longer dispatch to this class.
    ~AppLogAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        const bool error = event.getLogLevel() >= log4cplus::ERROR_LOG_LEVEL;
        const log4cplus::tstring& text = event.getMessage();
        std::string line = error ? "[Error]: DICOM toolkit: " : "[Warning]: DICOM toolkit: ";
        line.append(text.c_str(), text.length());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        line += " (file " + (currentFile != nullptr ? *currentFile : std::string("unknown")) + ")";
        m_log.WriteLog(line);
    }

private:
    const AppLog m_log;
};

}  // namespace

void RouteDicomToolkitLog(const AppLog& log) {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(log4cplus::SharedAppenderPtr(new AppLogAppender(log)));
}

DicomFileScope::DicomFileScope(const std::string& path) : m_outer(currentFile) {
    currentFile = &path;
}

DicomFileScope::~DicomFileScope() {
    // Putting the outer path back lets scopes nest, provided they end in reverse order on the
    // thread that opened them.
    currentFile = m_outer;
}

}  // namespace tavrinel
