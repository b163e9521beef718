// Replacing a file of records safely: the new records go to a temporary file beside the
// target, which is synced and renamed over it; where a rename would change what the file is to
// others (its owner, group or links), they are written into the target behind a complete,
// synced copy of it, which the next open or save puts back if the writer died.
//
// A temporary file or copy is hidden (".<name>."), carries the writer's process id and
// machine in its name, and is locked (an open file description's lock) for as long as it is
// written. The next save of the same target removes this user's temporary files whose lock
// can be taken, whose writer is gone, never a live writer's, also one in another process
// namespace or on another machine.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "file_calls.h"

namespace core::safe_replace {

struct PathParts {
    std::string folder;
    std::string name;
};
PathParts splitPath(const std::string& path);

// Follows `path` through symbolic links to the file they name, which need not exist yet.
// A relative link is read from the folder the link is in. 0 or the system's error.
int resolveLinks(const std::string& path, std::string& resolved);

// Removes the temporary files of the target that a save left behind when its process died:
// this user's, whose lock can be taken.
void removeStaleTemporaries(const PathParts& target) noexcept;

// Makes a new owner-only temporary file for the target, locked: its descriptor and name.
// Raises EInOutError.
std::pair<file_calls::Fd, std::string> makeTemporary(const PathParts& parts, const std::string& target);

// Puts back the target of a save that was writing it in place when its process died, from the
// complete copy kept beside it, found through any of the target's names in that folder.
// Nothing when there is none. "File access denied" (EInOutError) when there is one that cannot
// be put back and removed (a save still writing it, another user's copy that this user may not
// read or remove), so that a half-written file is never read as whole.
void restoreInterruptedSave(const FileCalls& calls, const std::string& target);

// True while the file whose status was `was` is, by its status `now`, the same file as it was:
// the same device and inode, and no one has written it since (its size and modification time).
bool sameSince(const file_calls::Status& was, const file_calls::Status& now);

// Writes the records of the complete, synced file open as `from` into `target` (which must
// still be the file whose status was `was`, unchanged since, up to its first byte written)
// behind a complete synced copy of it: 0, or the layer's error number (judged for `path`), the
// target then whole as it was; "File access denied" for a target changed or replaced since.
int replaceInPlace(const FileCalls& calls, int from, const std::string& target, const file_calls::Status& was,
                   const std::string& path) noexcept;

}  // namespace core::safe_replace
