/*
 * A test queues answers first; each pick then logs its arguments and takes the oldest answer of
 * its kind. Files and folders wait in separate queues, so only `asked` shows how the two kinds of
 * pick were interleaved.
 */
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tavrinel/platform/FilePicker.h"

namespace tavrinel::testing {

// Answers pickers from a script and records what each one was asked; with the script used up,
// the user cancels.
class ScriptedFilePicker final : public FilePicker {
public:
    struct Asked {
        std::string caption;
        std::string startFolder;
        std::string filter;  // empty for folder pickers
    };

    // One call is the answer to one pick, however many files it lists; an empty list reads as a
    // cancel.
    void ScriptFiles(std::vector<std::string> files) { m_files.push_back(std::move(files)); }
    // A nullopt cancels in mid-script: after "/a", nullopt, "/b" the second pick cancels and the
    // third returns "/b".
    void ScriptFolder(std::optional<std::string> folder) { m_folders.push_back(std::move(folder)); }

    std::vector<std::string> PickFiles(const std::string& caption, const std::string& startFolder,
                                       const std::string& filter) override {
        // Logged before the queue is checked, so cancelled picks are recorded too.
        asked.push_back({caption, startFolder, filter});
        if (m_files.empty()) return {};
        std::vector<std::string> files = std::move(m_files.front());
        m_files.pop_front();
        return files;
    }

    std::optional<std::string> PickFolder(const std::string& caption,
                                          const std::string& startFolder) override {
        asked.push_back({caption, startFolder, {}});
        if (m_folders.empty()) return std::nullopt;
        std::optional<std::string> folder = std::move(m_folders.front());
        m_folders.pop_front();
        return folder;
    }

    std::vector<Asked> asked;

private:
    std::deque<std::vector<std::string>> m_files;
    std::deque<std::optional<std::string>> m_folders;
};

}  // namespace tavrinel::testing
