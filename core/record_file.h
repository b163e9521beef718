// The record-file layer: a file of 80-byte records, each operation checked.
//
// Every failure raises EInOutError with the number the layer gives it (2 File not found,
// 3 Invalid filename, 4 Too many open files, 5 File access denied, 100 Read beyond end of
// file, 101 Disk full, 103 for an operation on a file that is not open). System errors go
// through one table (ioErrorForErrno) to the closest of these; every other one, EIO among
// them, reads as 1117, the device I/O error, so that no system number is taken for one of
// the layer's own. An empty path is "File not found".
//
// Permission bits stand in for a read-only attribute: a file with no write bit for anyone
// is read-only even for a user whom the system would let write it (root). Only regular
// files open: a folder, a pipe or a device is "File access denied". A file that this user
// may not write is not replaced either, even where the folder would let a rename do it.
//
// Creating a file anew does not touch the target until the new records are complete and
// synced (safe_replace.h): rewrite() makes a temporary file beside it, close() puts it in
// place. When anything fails before that, the target is left as it was and the temporary file
// is removed. Through a symbolic link, also one to a file not there yet, the linked file is
// written and the link stays. close() replaces only the file that rewrite() saw.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "content_hash.h"
#include "file_calls.h"
#include "file_identity.h"
#include "io_errors.h"
#include "product_record.h"

namespace core {

class RecordFile {
public:
    // Every file call goes through `calls`, which must outlive this.
    explicit RecordFile(const FileCalls& calls = FileCalls::system()) : calls_(&calls) {}
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();  // drops an unfinished new file; closes an open one

    // Binds to a path (in the file system's encoding); forgets any file opened before,
    // dropping an unfinished new file.
    void assign(std::string path);
    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

    // Opens an existing file for reading and writing, positioned at the first record.
    // A file without write permission (for anyone) counts as read-only: error 5.
    void reset();

    // Starts the file anew (see above), positioned at the first record.
    // A read-only target file or folder gives error 5.
    void rewrite();

    // True when the position, in whole records, has reached the file's whole-record count.
    bool eof();

    // The whole records the open file holds now (for sizing a table before reading it).
    unsigned long long recordCount();

    // The bytes the open file holds now past the records read or written so far: after the
    // last record read, a remainder under a record, or what another program added since it
    // was opened.
    std::uint64_t bytesAfterPosition();

    void read(TProduct& record);  // 100 on a short read
    // 101 on a short write or no space. Writes are handed to the system in batches, so
    // such an error may surface at a later write, eof() or close().
    void write(const TProduct& record);

    // For a file made by rewrite(): hands the records still pending to the system, gives the
    // file its final owner and mode, and flushes it to disk, so that close() only renames it.
    // The slow part of a save: it may run on another thread while nothing else uses this file.
    void sync();

    // Closes; a file made by rewrite() is flushed to disk (unless sync() did since the last
    // write) and then replaces the target: renamed over it, or written into it behind a copy.
    // The latter may take as long as sync(), and may run on another thread the same way.
    void close();

    // For a file made by rewrite(): true when close() writes the target in place.
    bool writesInPlace() const { return inPlace_; }

    // The content hash (core::contentHash) of the bytes read through from the file's start
    // since reset(), or written since rewrite(), and how many they were: what the file held or
    // now holds, when that is its size. False when the reads or writes were not in order.
    bool contentHash(std::uint64_t& hash, std::uint64_t& bytes) const;

    // The file calls from now on (a test's, to make them fail); set while no file is open.
    void useCalls(const FileCalls& calls) { calls_ = &calls; }
    const FileCalls& calls() const { return *calls_; }

private:
    void dropTemporary() noexcept;      // closes the file; removes an unfinished new one
    void settlePermissions() noexcept;  // the new file's final owner and mode
    [[noreturn]] void fail(int code);   // drops the file, then raises the error
    void flushPending();
    bool targetUnchanged() const;
    void hashFrom(std::uint64_t offset, const char* bytes, std::size_t size);
    void startHash();

    const FileCalls* calls_;
    std::string path_;
    std::string target_;    // the file that close() replaces (path_ with a link resolved)
    std::string tempPath_;  // non-empty while rewrite()'s file is unfinished
    int fd_ = -1;
    unsigned long long position_ = 0;  // in records

    // Records go through one buffer, a batch at a time: either records read ahead or
    // records written but not yet handed to the system.
    std::string buffer_;
    unsigned long long bufferFirst_ = 0;   // record number of the buffer's first record
    bool bufferPending_ = false;           // the buffer holds writes
    bool synced_ = false;                  // on disk as it is: sync() since the last write
    unsigned long long knownRecords_ = 0;  // whole records the file had when last looked at
    // The end that eof() reaches at most: the records the file held when opened, or those we
    // wrote; what another program adds meanwhile is not read.
    unsigned long long recordLimit_ = 0;

    // What close() gives the new file of rewrite(): the old file's mode, or the mode a new
    // file gets. rewrite() gives it the old file's owner.
    unsigned targetMode_ = 0;
    // The target as rewrite() saw it: close() replaces only that file (or still none), and only
    // while its size and time say that no one has written it since.
    bool targetExists_ = false;
    file_calls::Status targetWas_;
    bool inPlace_ = false;  // close() writes into the target behind a copy of it

    ContentHasher hasher_;  // of the bytes read or written in order from the start
    std::uint64_t hashed_ = 0;
    bool hashing_ = false;
};

// The whole records in the file at `path`, looked at before it is opened: raises "File
// access denied" (5) when it is there but is not a file of records (a folder, a pipe, a
// device); 0 when it cannot be looked at, which opening it then reports.
std::uint64_t recordsInFile(const std::string& path);

// True when a save to `path` could not replace a file there: there is none (or it cannot even
// be looked at, which a save then reports), or it is read-only (no write bit for anyone).
bool savingCannotReplace(const std::string& path);

// After each batch of records a check below reads: how many it has read of the file's records;
// false stops it (cancelled).
using CheckProgress = std::function<bool(std::uint64_t records)>;

// True when the file at `path` holds bytes that a table read from it cannot give back (a
// remainder after its last whole record, a length byte past its field's capacity), or it is
// there and cannot be read through to tell. False when there is no file of records there.
// It is read through `calls`; nothing (nullopt) when `progress` stopped it.
std::optional<bool> holdsMoreThanRecords(const std::string& path, const FileCalls& calls,
                                         const CheckProgress& progress);

// True when a save to `path` would replace the file `noted` names (the same file as its path
// names, or the device and inode noted, under whatever name it has now) while that file holds bytes
// the table cannot give back: as noted when it was read or written and is unchanged since,
// else as the file now is, read through `calls` to tell (nullopt when `progress` stopped it).
std::optional<bool> savingLosesBytes(const NotedFile& noted, const std::string& path, const FileCalls& calls,
                                     const CheckProgress& progress);

}  // namespace core
