#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavrinel {

// What happened to one entry of a watched folder tree.
enum class FolderChangeAction {
    Added = 1,     // created, or moved in from elsewhere (also a folder's contents when it appears)
    Removed = 2,   // deleted, or moved away
    Modified = 3,  // written, closed after writing, attributes changed
    Overflow = 100  // the platform dropped changes; the tree must be looked at again
};

struct FolderChange {
    FolderChangeAction action = FolderChangeAction::Added;
    // Relative to the watched folder, "/" between the parts; empty for Overflow.
    std::string name;
    bool isFolder = false;
};

// Change notification for a folder and everything below it, including folders that appear
// later. One thread waits; any thread may interrupt the wait.
class FolderChangeNotifier {
public:
    virtual ~FolderChangeNotifier() = default;
    // Starts notification for `folder` and all its subfolders; false when the folder cannot be
    // watched.
    virtual bool Open(const std::string& folder) = 0;
    virtual bool IsOpen() const = 0;
    // Blocks until changes arrive or Interrupt() is called (then `changes` may be empty).
    // false when notification failed for good.
    virtual bool WaitForChanges(std::vector<FolderChange>& changes) = 0;
    // Wakes the waiting thread once; an interrupt before the wait is kept until it.
    virtual void Interrupt() = 0;
    // Only once no thread waits any more.
    virtual void Close() = 0;
    // False once some folder of the tree could not be watched (the system's watch limit): its
    // changes would go unreported.
    virtual bool WatchesWholeTree() const { return true; }
};

// The system's notifier (inotify on Linux).
std::unique_ptr<FolderChangeNotifier> MakeFolderChangeNotifier();

}  // namespace tavrinel
