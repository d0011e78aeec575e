#pragma once

// The Linux side of the platform interfaces. Only the program's entry point and tests include
// this header; the logic sees the interfaces alone.

#include <functional>
#include <optional>
#include <string>

#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/NamedMutex.h"
#include "tavrinel/platform/ProcessEnvironment.h"
#include "tavrinel/platform/RegistryStore.h"

namespace tavrinel {

// Program directory: $TAVRINEL_PROGRAM_DIR, else the folder of /proc/self/exe.
// System directory: $TAVRINEL_SYSTEM_DIR, else /var/lib/tavrinel; a desktop user's own folder
// once UseUserFolder was called, which also holds the log.
class LinuxProcessEnvironment final : public ProcessEnvironment {
public:
    std::string ProgramDirectory() const override;
    std::optional<std::string> SystemDirectory() const override;
    std::string LogDirectory() const override;

    void UseUserFolder(std::string folder) { m_userFolder = std::move(folder); }

private:
    std::string m_userFolder;  // no trailing "/"; empty: the machine's folders
};

// The folder a windowed start of a desktop user keeps its settings, study database, lock and
// log in, when the machine's system directory is the service's and not writable by the user:
// $XDG_DATA_HOME/tavrinel, else $HOME/.local/share/tavrinel. Nullopt when the system directory
// is usable or was named by TAVRINEL_SYSTEM_DIR (then a start that cannot write says so).
// `writable` tells whether a folder (or, for one not made yet, the folder it would be made in)
// can be written; `environment` reads a variable (null: unset).
std::optional<std::string> DesktopUserFolder(
    const std::function<const char*(const char*)>& environment,
    const std::function<bool(const std::string&)>& writable);
// Whether the running user can make files in `folder`, or make it when it does not exist.
bool FolderWritable(const std::string& folder);

// flock on "<lock directory>/tavrinel-<name>.lock", held while the mutex object lives. The
// folder must be one only the agent's user can write (the system directory); a lock file that
// is not a regular file of that user counts as unusable.
class FlockNamedMutexFactory final : public NamedMutexFactory {
public:
    explicit FlockNamedMutexFactory(std::string lockDirectory);
    std::unique_ptr<NamedMutex> Create(const std::string& name) override;

private:
    std::string m_lockDirectory;
};

// The holder of a FlockNamedMutexFactory lock, read from /proc/locks: the lock file is never
// opened, created or locked here.
class FlockNamedMutexProbe final : public NamedMutexProbe {
public:
    // `locksTable` is the kernel's list of locks; tests name a file of their own.
    explicit FlockNamedMutexProbe(std::string lockDirectory,
                                  std::string locksTable = "/proc/locks");
    MutexHolder Holder(const std::string& name) override;

private:
    std::string m_lockDirectory;
    std::string m_locksTable;
};

// An INI file (normally "<system directory>/registry.ini"): section = key path, values in
// decimal. A write changes one line and keeps the rest of the file as it was.
class IniRegistryStore final : public RegistryStore {
public:
    explicit IniRegistryStore(std::string iniPath);
    std::optional<std::uint32_t> ReadDword(const std::string& keyPath,
                                           const std::string& valueName) const override;
    bool WriteDword(const std::string& keyPath, const std::string& valueName,
                    std::uint32_t value) override;

private:
    std::string m_iniPath;
};

// Reads "<directory><baseName>.lang" (directory ends in "/").
class FileLanguageResourceLoader final : public LanguageResourceLoader {
public:
    explicit FileLanguageResourceLoader(std::string directory);
    std::unique_ptr<LanguageResources> Load(const std::string& baseName) override;
    std::string Location(const std::string& baseName) const override;

private:
    std::string m_directory;
};

// Boxes without a display: the text goes to standard error and the box takes its default answer.
class StderrMessageBox final : public MessageBox {
public:
    MessageBoxAnswer Show(const std::string& text, const std::string& caption, MessageBoxIcon icon,
                          MessageBoxButtons buttons) override;
};

}  // namespace tavrinel
