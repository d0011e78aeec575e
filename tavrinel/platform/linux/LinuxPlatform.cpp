/*
 * Supplies the Linux side of several platform services: choosing folders from environment
 * variables, a lock file that keeps a second instance out, numbers stored in an INI file, language
 * files, and message boxes printed to standard error. The services stand largely alone, but two
 * pairs share a format. FlockNamedMutexFactory makes and locks a file whose holder
 * FlockNamedMutexProbe finds through the same path and a table of locks. WriteDword edits the text
 * that ReadDword parses, with the same line helpers.
 */
#include "tavrinel/platform/linux/LinuxPlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {
namespace {

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string WithTrailingSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

// Reads a whole file of at most `limit` bytes; nullopt when it cannot be read or is larger.
std::optional<std::string> ReadSmallFile(const std::string& path, std::uintmax_t limit) {
    std::error_code error;
    // Refuses folders and pipes, which have no meaningful size; reading a pipe could also block.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Trimming "\r" lets files with Windows line ends parse the same way.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// An empty `name` matches any section header, which is how the callers notice that a new section
// starts.
bool IsSection(const std::string& line, const std::string& name) {
    const std::string trimmed = Trim(line);
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']' &&
           (name.empty() || trimmed.substr(1, trimmed.size() - 2) == name);
}

// The key of a "key=value" line, or empty.
std::string KeyOf(const std::string& line) {
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : Trim(line.substr(0, equals));
}

// Holds an flock lock on an open descriptor for as long as the object lives. The constructor ends
// in one of three states: lock held, lock refused (AlreadyExisted), or no usable file (Unusable).
// The file stays behind after release, so its presence alone does not mean that the lock is held.
class FlockNamedMutex final : public NamedMutex {
public:
    explicit FlockNamedMutex(const std::string& path) {
        // O_NOFOLLOW and the owner check: a link or a file another user planted is never taken
        // for our lock (such a lock refuses the start instead of letting a second one run).
        m_fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat status {};
        if (m_fd >= 0 && (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                          status.st_uid != ::geteuid())) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0) {
            m_unusable = true;
            return;
        }
        // LOCK_NB returns at once instead of waiting for the holder. flock ties the lock to the
        // open file, so a second object for the same path in this process is refused too.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
            m_alreadyExisted = true;
        }
    }
    ~FlockNamedMutex() override {
        // Closing releases the lock; the kernel does the same when the process dies, so a crash
        // leaves no stale lock.
        if (m_fd >= 0) ::close(m_fd);
    }
    FlockNamedMutex(const FlockNamedMutex&) = delete;
    FlockNamedMutex& operator=(const FlockNamedMutex&) = delete;

    bool AlreadyExisted() const override { return m_alreadyExisted; }
    bool Unusable() const override { return m_unusable; }

private:
    int m_fd = -1;
    bool m_alreadyExisted = false;
    bool m_unusable = false;
};

}  // namespace

// The variable wins, then the folder of the running executable ("/opt/t/bin/app" gives
// "/opt/t/bin/"), then the working folder.
std::string LinuxProcessEnvironment::ProgramDirectory() const {
    const std::string overridden = EnvOrEmpty("TAVRINEL_PROGRAM_DIR");
    if (!overridden.empty()) return WithTrailingSlash(overridden);
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    return WithTrailingSlash(exe.parent_path().string());
}

// No slash is added at the end, unlike in ProgramDirectory and LogDirectory. A user folder, once
// set, comes before the variable.
std::optional<std::string> LinuxProcessEnvironment::SystemDirectory() const {
    if (!m_userFolder.empty()) return m_userFolder;
    std::string directory = EnvOrEmpty("TAVRINEL_SYSTEM_DIR");
    if (directory.empty()) directory = "/var/lib/tavrinel";
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory;
}

std::string LinuxProcessEnvironment::LogDirectory() const {
    return m_userFolder.empty() ? ProgramDirectory() : m_userFolder + "/";
}

// Nullopt means that the system folder is to be used: it was named explicitly, it is writable, or
// no absolute data or home folder is known. Otherwise HOME "/home/user" gives
// "/home/user/.local/share/tavrinel", and XDG_DATA_HOME "/data/" gives "/data/tavrinel".
std::optional<std::string> DesktopUserFolder(
    const std::function<const char*(const char*)>& environment,
    const std::function<bool(const std::string&)>& writable) {
    const auto value = [&environment](const char* name) {
        const char* text = environment(name);
        return std::string(text ? text : "");
    };
    if (!value("TAVRINEL_SYSTEM_DIR").empty() || writable("/var/lib/tavrinel")) return std::nullopt;
    // Relative values are ignored, as the XDG base directory rules say.
    std::string data = value("XDG_DATA_HOME");
    if (data.empty() || data.front() != '/') {
        const std::string home = value("HOME");
        if (home.empty() || home.front() != '/') return std::nullopt;
        data = home + "/.local/share";
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    return data + "/tavrinel";
}

bool FolderWritable(const std::string& folder) {
    std::filesystem::path path(folder);
    std::error_code error;
    // Not made yet: what counts is the nearest folder it would be made in.
    while (!std::filesystem::exists(path, error) && path.has_parent_path() &&
           path.parent_path() != path) {
        // If "/var/lib/tavrinel" is missing, "/var/lib" is tested instead.
        path = path.parent_path();
    }
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

FlockNamedMutexFactory::FlockNamedMutexFactory(std::string lockDirectory)
    : m_lockDirectory(WithTrailingSlash(std::move(lockDirectory))) {}

std::unique_ptr<NamedMutex> FlockNamedMutexFactory::Create(const std::string& name) {
    // The first start on a machine comes before anything made the folder.
    std::error_code ignored;
    // A failure is not reported here: if the folder is still missing, the lock file cannot be
    // opened and the mutex comes back Unusable.
    std::filesystem::create_directories(m_lockDirectory, ignored);
    // FlockNamedMutexProbe::Holder builds this same path; the two must change together.
    return std::make_unique<FlockNamedMutex>(m_lockDirectory + "tavrinel-" + name + ".lock");
}

FlockNamedMutexProbe::FlockNamedMutexProbe(std::string lockDirectory, std::string locksTable)
    : m_lockDirectory(WithTrailingSlash(std::move(lockDirectory))),
      m_locksTable(std::move(locksTable)) {}

// A line of the table: "1: FLOCK  ADVISORY  WRITE 4242 08:01:1311 0 EOF" (device numbers in
// hex); a waiting lock reads "1: -> FLOCK ..." and holds nothing.
MutexHolder FlockNamedMutexProbe::Holder(const std::string& name) {
    MutexHolder holder;
    struct stat file {};
    if (::stat((m_lockDirectory + "tavrinel-" + name + ".lock").c_str(), &file) != 0) {
        // A missing lock file counts as free. Any other failure, like an unreadable table below,
        // returns the holder in its initial state.
        if (errno == ENOENT) holder.state = MutexHolder::State::Free;
        return holder;
    }
    std::ifstream table(m_locksTable);
    if (!table) return holder;
    // The leading colon makes the match exact: inode 311 must not match "08:01:1311".
    const std::string inode = ":" + std::to_string(file.st_ino);
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x", major(file.st_dev), minor(file.st_dev));
    long inodeOnlyPid = -1;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(words >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") {
            continue;
        }
        const std::size_t split = where.rfind(':');
        if (split == std::string::npos || where.substr(split) != inode) continue;
        if (where.substr(0, split) == device) {
            holder.state = MutexHolder::State::Held;
            holder.pid = pid;
            return holder;
        }
        // An overlay file system shows another device number in stat than in the table.
        inodeOnlyPid = pid;
    }
    // Without an exact match, a lock with the same inode number under another device number still
    // counts as held, by the last such pid.
    holder.state = inodeOnlyPid >= 0 ? MutexHolder::State::Held : MutexHolder::State::Free;
    holder.pid = inodeOnlyPid >= 0 ? inodeOnlyPid : 0;
    return holder;
}

IniRegistryStore::IniRegistryStore(std::string iniPath) : m_iniPath(std::move(iniPath)) {}

// Reads the file afresh at each call. The first matching key in a section of that name decides; a
// bad value there ends the search.
std::optional<std::uint32_t> IniRegistryStore::ReadDword(const std::string& keyPath,
                                                         const std::string& valueName) const {
    const auto text = ReadSmallFile(m_iniPath, 1 << 20);
    if (!text) return std::nullopt;
    bool inSection = false;
    for (const std::string& line : SplitLines(*text)) {
        if (IsSection(line, "")) {
            inSection = IsSection(line, keyPath);
            continue;
        }
        if (!inSection || KeyOf(line) != valueName) continue;
        const std::string value = Trim(line.substr(line.find('=') + 1));
        std::uint32_t number = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        // The whole value must be decimal and fit 32 bits: "12x", "0x10", "-1" and "4294967296"
        // give nullopt.
        if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// Changes or adds one entry and keeps the other lines, so comments and order survive. The first
// match in the section is replaced; without one the entry goes to the section's end, or into a new
// section at the end of the file.
bool IniRegistryStore::WriteDword(const std::string& keyPath, const std::string& valueName,
                                  std::uint32_t value) {
    std::string text;
    // An unreadable store is never overwritten as if it were empty.
    if (ReadWholeFile(m_iniPath, text, 1 << 20) == ReadResult::Unreadable) return false;
    std::vector<std::string> lines = SplitLines(text);
    const std::string entry = valueName + "=" + std::to_string(value);
    std::size_t sectionEnd = lines.size();
    bool sectionFound = false;
    bool written = false;
    for (std::size_t i = 0; i < lines.size() && !written; ++i) {
        if (IsSection(lines[i], "")) {
            if (sectionFound) {
                sectionEnd = i;
                break;
            }
            sectionFound = IsSection(lines[i], keyPath);
            continue;
        }
        if (sectionFound && KeyOf(lines[i]) == valueName) {
            lines[i] = entry;
            written = true;
        }
    }
    if (!written) {
        if (sectionFound) {
            // After the section's last non-blank line.
            while (sectionEnd > 0 && Trim(lines[sectionEnd - 1]).empty()) --sectionEnd;
            // For the lines "[A]", "x=1", "", "[B]" the section ends at index 3, steps back over
            // the blank line to 2, and the entry lands right after "x=1".
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
        } else {
            lines.push_back("[" + keyPath + "]");
            lines.push_back(entry);
        }
    }
    std::string updated;
    for (const std::string& line : lines) updated += line + '\n';
    return ReplaceFileContents(m_iniPath, updated, FileAccess::Shared);
}

FileLanguageResourceLoader::FileLanguageResourceLoader(std::string directory)
    : m_directory(WithTrailingSlash(std::move(directory))) {}

std::string FileLanguageResourceLoader::Location(const std::string& baseName) const {
    return m_directory + baseName + ".lang";
}

// Null stands alike for a missing file, one over 4 MiB and one that does not parse.
std::unique_ptr<LanguageResources> FileLanguageResourceLoader::Load(const std::string& baseName) {
    const auto text = ReadSmallFile(Location(baseName), 4 << 20);
    if (!text) return nullptr;
    auto parsed = LanguageResources::Parse(*text);
    if (!parsed) return nullptr;
    return std::make_unique<LanguageResources>(std::move(*parsed));
}

// Nobody is asked: the text is printed and the default answer for `buttons` returned at once, so a
// run without a desktop does not wait.
MessageBoxAnswer StderrMessageBox::Show(const std::string& text, const std::string& caption,
                                        MessageBoxIcon, MessageBoxButtons buttons) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return DefaultAnswer(buttons);
}

}  // namespace tavrinel
