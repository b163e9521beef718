// What a file is on disk, to notice that another program changed it since it was read or
// written: its size, time, inode and device, and the hash of its content.
#pragma once

#include <cstdint>
#include <string>

#include "file_calls.h"

namespace core {

struct FileIdentity {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool hasHash = false;
    std::uint64_t hash = 0;  // contentHash of the whole file, when hasHash
    bool operator==(const FileIdentity&) const = default;
};

// What a file read into a table held besides what the table keeps of it.
enum class FileContent : std::uint8_t {
    Unknown,          // not read here (a journal names the file, not this)
    Records,          // whole records only, each length byte within its field
    MoreThanRecords,  // a remainder after the last whole record, or a length byte past its field
};

// What the file that Save writes (CurrentFileName) was when it was last read or written, so
// that Save can ask before it replaces another program's records, or bytes that were never
// records.
struct NotedFile {
    std::string path;            // the file noted; Save asks nothing about any other
    FileIdentity identity;
    bool unknown = false;        // what it was is not known: Save asks
    FileContent content = FileContent::Unknown;  // what it held, as it was read or written
    bool operator==(const NotedFile&) const = default;
};

// The identity of the file at `path` (a link followed); exists is false when there is none
// or it cannot be looked at. With `withHash` the file is read through to hash it; raises
// EInOutError when that read fails.
FileIdentity identify(const std::string& path, bool withHash);

// The identity as the file's status gives it, without a hash.
FileIdentity identityOf(const file_calls::Status& st);

// True when the metadata (size, time, inode, device) is the one noted.
bool sameMetadata(const FileIdentity& noted, const file_calls::Status& st);

// True when the file at `path` is still the one noted: size, modification time, inode and
// device all the same; or, when only the metadata differs (touched, or put back by a rename),
// its content hash is the noted one (computed then; needs the noted hash). False when it is
// gone or its content differs.
bool unchangedSince(const FileIdentity& noted, const std::string& path);

// True when the two paths name one file: the same path, or the same device and inode.
bool sameFile(const std::string& a, const std::string& b);

// True when Save to noted.path would replace a file that differs from the one noted.
bool changedByAnother(const NotedFile& noted, const std::string& currentFileName);

}  // namespace core
