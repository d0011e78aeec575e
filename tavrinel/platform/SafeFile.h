#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrinel {

// Who may read a file that a replacement creates.
enum class FileAccess {
    Shared,   // new files 0644; an existing file keeps its mode
    Private,  // new files 0600; an existing file loses any group and other bits (holds a secret)
};

enum class ReadResult { Ok, Missing, Unreadable };

// Reads a whole regular file into `bytes` (cleared first). A missing file and one that cannot
// be read (no permission, not a regular file, larger than `maxBytes`) are told apart so that
// writers never mistake an unreadable file for an empty one.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes,
                         std::size_t maxBytes = SIZE_MAX);

// Replaces the file's contents with `bytes` as one step: a temporary file beside it is written,
// flushed and renamed over it, so a failure at any point leaves the old file untouched. A
// symbolic link is followed and its target replaced. Refuses (false) a file the caller may not
// write, such as a read-only one, and a missing folder. True when the new contents are in place.
bool ReplaceFileContents(const std::string& path, const std::string& bytes, FileAccess access);

enum class NarrowResult {
    Private,   // missing, or group and others had no access already
    Narrowed,  // group or others could reach it; now only the owner can
    Failed,    // others can reach it and the mode could not be changed
};

// Takes every group and other bit off an existing file that holds a secret.
NarrowResult NarrowToOwner(const std::string& path);

// True when the file exists and belongs to the user this process runs as: a secret in a file
// someone else owns could be swapped under the agent.
bool OwnedByThisUser(const std::string& path);

}  // namespace tavrinel
