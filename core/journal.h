// The journal of a window's unsaved changes, so that no edit is lost to a crash, a kill or a
// power cut, and the identity of a file on disk (to notice that another program changed it).
//
// A journal is one file in a folder of this user's (journalFolder()), owner-only, held under
// an open file description's write lock for as long as its writer lives: a journal whose lock
// can be taken belongs to a window that is gone. It holds the base of the table (an empty
// table, a file of records, a snapshot of a whole table, or a whole table in the journal
// itself) and every change since, each a frame of its own (length, CRC-32, payload) appended
// with plain writes before the call that journals it returns. sync() makes them durable.
//
// The base file is copied beside the journal on a thread of its own after the first change,
// complete or not at all, so that a later change of that file by another program loses
// nothing; until then recovery reads the file itself while it is as it was. When the changes
// outgrow the table, compact() puts a snapshot of the whole table in their place, again
// written aside. Reading any bytes as a journal never crashes and never trusts a length it
// has not checked against the file: a torn or corrupt tail is cut, a file that is no journal
// is classified as broken.
//
// Failures raise EInOutError with the record-file layer's numbers (101 Disk full, ...).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "product_record.h"
#include "product_table.h"
#include "sort.h"

namespace core {

// ---- Content hashing and file identity ----

// A fast 64-bit hash of bytes: four independent lanes over 8-byte words. Not for security.
std::uint64_t contentHash(const void* data, std::size_t size);

// The same hash, fed a piece at a time (records as they are read or written): the pieces
// joined give the hash contentHash gives for all of them at once.
class ContentHasher {
public:
    ContentHasher();
    void update(const void* data, std::size_t size);
    std::uint64_t finish() const;  // the hash of everything fed so far; feeding may go on

private:
    void stripe(const unsigned char* p);
    std::uint64_t lane_[4];
    unsigned char pending_[32];
    std::size_t pendingSize_ = 0;
    std::uint64_t total_ = 0;
};

// What a file is on disk: enough to tell that it is still the file it was.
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

// The identity of the file at `path` (a link followed); exists is false when there is none
// or it cannot be looked at. With `withHash` the file is read through to hash it; raises
// EInOutError when that read fails.
FileIdentity identify(const std::string& path, bool withHash);

// True when the file at `path` is still the one noted: size, modification time, inode and
// device all the same; or, when only the metadata differs (touched, or put back by a rename),
// its content hash is the noted one (computed then; needs the noted hash). False when it is
// gone or its content differs.
bool unchangedSince(const FileIdentity& noted, const std::string& path);

// ---- The journal ----

// $XDG_STATE_HOME/snedar when that is set and absolute, else $HOME/.local/state/snedar.
std::string journalFolder();

// Where a table came from.
struct JournalBase {
    std::string currentFileName;  // the window's CurrentFileName
    std::string sourcePath;       // the file the table was read from or written to; empty: an empty table
    FileIdentity identity;        // of sourcePath when the table came from it
    int recordCount = 0;          // the base table's RecordCount
};

class Journal {
public:
    // The journal of one window in `folder`, based on an empty table. Nothing is written
    // until the first change.
    explicit Journal(std::string folder);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();  // waits for the writing aside; the journal stays (discard() removes it)

    // Starts afresh on `base` with no changes (after a save, an open, a new table): the
    // journal written so far goes, and the next change begins a new one.
    void restart(const JournalBase& base);
    // Starts afresh on a copy of `table` (rows 1 on) with its RecordCount and CurrentFileName,
    // for a window that goes on editing a table recovered from an abandoned journal. The
    // journal is written here, the whole table in its base, so that it exists when this
    // returns (durable after sync()); the journal written so far goes. Raises EInOutError.
    void restartWithTable(const ProductTable& table, int recordCount, std::string_view currentFileName);
    // Removes the journal and its snapshots (the user chose not to keep the changes, or there
    // are none since the last save); a later change begins a new journal on restart()'s base.
    void discard();

    // The changes, journaled before they return. Rows are 1-based table rows. setCell() and
    // setRow() take a row up to 16,384 past the last row the table ever had or RecordCount,
    // whichever is more; a row beyond that (which a reader would take for damage) or below 1
    // raises EListError, as remove() does for a row outside 1..RecordCount.
    void setCell(int column, int row, std::string_view text);  // a grid edit
    void setRow(int row, const ProductTextViews& texts);        // the Change command
    void add(const ProductTextViews& texts);                    // RecordCount+1 takes the texts
    void remove(int row);                                       // the Delete command
    void sort(FirstLetterOrder order);                          // sortByFirstLetter on rows 1..RecordCount
    void setFileName(std::string_view path);                    // CurrentFileName changes

    // Makes the changes journaled so far durable (fdatasync).
    void sync();

    // The same in three steps, so that the disk is waited on by another thread: syncHandle()
    // gives a descriptor of the journal as it is now (-1 when there is none), in `folder` the
    // folder to sync as well when its name is not yet durable, and in `name` which name that
    // is; syncDescriptor(), which may run on any thread, syncs both, closes the descriptor,
    // and gives 0 or the system's error; folderSynced(name) notes a folder synced after 0.
    int syncHandle(std::string& folder, std::uint64_t& name);
    static int syncDescriptor(int fd, const std::string& folder);
    void folderSynced(std::uint64_t name);

    // True when the changes since the last snapshot outgrew the table: compact() is due.
    bool wantsCompaction() const;
    // Puts a snapshot of the table as it is now (after every change journaled) in place of
    // the changes. The table is serialised here, the writing done aside. Nothing while busy().
    void compact(const ProductTable& table, int recordCount);

    // True while a snapshot is written aside.
    bool busy() const;
    // Waits until nothing is written aside; raises what writing aside failed with.
    void wait();

    const std::string& path() const { return path_; }  // empty until the first change
    std::int64_t lastChangeMs() const { return lastMs_; }

private:
    void begin(std::string_view change);
    void checkRow(int row) const;
    void append(std::string frame);
    void raisePending();
    void join() noexcept;
    void startBaseCopy();
    void runBaseCopy(std::string journal, std::uint32_t gen, std::string source, FileIdentity identity) noexcept;
    void runCompaction(std::string snapshot, std::uint32_t gen, std::string baseFrame) noexcept;
    std::string baseFrame() const;

    std::string folder_;
    std::string path_;
    JournalBase base_;
    std::string tableBase_;  // the base frame holding a whole table, after restartWithTable()
    std::int64_t baseMs_ = 0;

    // The base as the journal file states it: the base above, or a table snapshot.
    std::uint32_t gen_ = 0;          // the latest snapshot's number
    bool baseIsSnapshot_ = false;    // the journal's base is snapshot gen_
    std::uint64_t baseBytes_ = 0;    // the size of the base, for judging compaction
    std::uint64_t changeBytes_ = 0;  // change frames since the base

    std::string currentFileName_;
    int recordCount_ = 0;  // to refuse a Delete of a row that is no record
    std::int64_t rows_ = 0;      // the last row a reader knows of, to refuse a row past its reach
    std::int64_t baseRows_ = 0;  // that of the base
    std::int64_t lastMs_ = 0;

    mutable std::mutex mutex_;  // fd_, size_ and tail_ between the caller and the thread aside
    int fd_ = -1;
    std::uint64_t size_ = 0;     // of the journal file: the end of its last whole frame
    bool folderSynced_ = false;  // the journal's name is durable in its folder
    std::uint64_t name_ = 0;     // counts the journal files made or switched to
    bool compacting_ = false;    // frames appended meanwhile go to tail_ too
    std::string tail_;

    std::thread aside_;
    std::atomic<bool> asideDone_{true};
    int asideError_ = 0;  // the layer's number of a failure aside, raised by the next call
};

// ---- Finding and recovering journals ----

enum class JournalState {
    Restorable,     // replays to the table it held
    NotRestorable,  // whole, but its base file changed and no copy of it was kept
    Broken,         // not a journal, or its beginning is damaged: to be set aside
};

struct JournalInfo {
    std::string path;
    std::string currentFileName;
    std::int64_t lastChangeMs = 0;
    JournalState state = JournalState::Broken;
    bool tailCut = false;  // damaged frames at its end were left out
};

struct Recovered {
    JournalState state = JournalState::Broken;
    bool tailCut = false;
    ProductTable table;  // rows 1 on; row 0 (the header) is left empty
    int recordCount = 0;
    std::string currentFileName;
    std::int64_t lastChangeMs = 0;
    // The file the table was last read from or written to, as it was then, when the journal
    // still says (empty after a snapshot of the whole table took its place).
    std::string sourcePath;
    FileIdentity sourceIdentity;
};

// The journals in `folder` of windows that are gone (their lock free), this user's regular
// files only, the newest last change first. Not replayed: their state is judged from the
// base and the frames' checksums.
std::vector<JournalInfo> abandonedJournals(const std::string& folder);

// Replays the journal at `path`. A live journal (locked) raises EInOutError 5.
Recovered recover(const std::string& path);

// Renames a broken journal to "<path>.broken", never offered again.
void setAside(const std::string& path);

// Removes a journal and its snapshots.
void removeJournal(const std::string& path);

// For tests: stand-ins for the system calls through which the journal writes, flushes and
// renames, to make them fail (-1 with errno set) or to note what is not yet durable. Unset,
// the system's own call runs. They may be called on the journal's own thread.
namespace journal_seam {
using Write = std::function<ssize_t(int fd, const void* buffer, std::size_t size)>;
using Sync = std::function<int(int fd)>;  // fdatasync of files, fsync of the folder
using Rename = std::function<int(const char* from, const char* to)>;
void setWrite(Write hook);
void setSync(Sync hook);
void setRename(Rename hook);
void clear();
}  // namespace journal_seam

}  // namespace core
