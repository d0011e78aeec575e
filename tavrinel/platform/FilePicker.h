#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrinel {

// The platform's file and folder pickers, shown over the window that asks. Paths are UTF-8.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The files the user chose; empty when cancelled. `filter` like "DICOM (*.dcm);;All (*)".
    virtual std::vector<std::string> PickFiles(const std::string& caption,
                                               const std::string& startFolder,
                                               const std::string& filter) = 0;
    // The folder the user chose; nullopt when cancelled.
    virtual std::optional<std::string> PickFolder(const std::string& caption,
                                                  const std::string& startFolder) = 0;
};

}  // namespace tavrinel
