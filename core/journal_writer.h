// The journal of a window's unsaved changes, written as they are made, so that no edit is lost
// to a crash, a kill or a power cut.
//
// A journal is one file in a folder of this user's (journal_files.h), owner-only, held under
// an open file description's write lock for as long as its writer lives: a journal whose lock
// can be taken belongs to a window that is gone. It holds the base of the table (an empty
// table, a file of records, a snapshot of a whole table, or a whole table in the journal
// itself) and every change since, each a frame of its own (journal_format.h) appended with
// plain writes before the call that journals it returns. sync() makes them durable.
//
// The base file is copied beside the journal on a thread of its own after the first change,
// complete or not at all, so that a later change of that file by another program loses
// nothing; until then recovery reads the file itself while it is as it was. When the changes
// outgrow the table, compact() puts a snapshot of the whole table in their place, again
// written aside.
//
// Failures raise EInOutError with the record-file layer's numbers (101 Disk full, ...).
#pragma once

#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "file_calls.h"
#include "file_identity.h"
#include "history.h"
#include "product_record.h"
#include "product_table.h"
#include "sort.h"

namespace core {

// Where a table came from.
struct JournalBase {
    std::string currentFileName;  // the window's CurrentFileName
    std::string sourcePath;       // the file the table was read from or written to; empty: an empty table
    FileIdentity identity;        // of sourcePath when the table came from it
    int recordCount = 0;          // the base table's RecordCount
    NotedFile noted;              // what the file Save writes was, for the question about another writer
};

class Journal {
public:
    // The journal of one window in `folder`, based on an empty table. Nothing is written
    // until the first change. Every file call goes through `calls`.
    explicit Journal(std::string folder, const FileCalls& calls = FileCalls::system());
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();  // waits for the writing aside; the journal stays (discard() removes it)

    // Starts afresh on `base` with no changes (after a save, an open, a new table): the
    // journal written so far goes, and the next change begins a new one. `section` (from
    // journal_format::historySection()) follows the base in every journal begun on it.
    void restart(const JournalBase& base, std::string section = {});
    // Starts afresh on a copy of `table` (rows 1 on) with its RecordCount, CurrentFileName and
    // noted file, for a window that goes on editing a table recovered from an abandoned
    // journal. The journal is written here, the whole table in its base, so that it exists when
    // this returns (durable after sync()), renamed over the journal written so far, which so
    // goes. Raises EInOutError.
    // `baseMs` dates the base (0: now), for a table recovered with the time of its last change.
    void restartWithTable(const ProductTable& table, int recordCount, std::string_view currentFileName,
                          const NotedFile& noted = {}, std::string section = {}, std::int64_t baseMs = 0);
    // restart(), and the new journal written at once, its base and section (which may hold
    // kBaseCell frames) in one write, renamed over the journal so far.
    void restartNow(const JournalBase& base, std::string section);
    // Removes the journal and its snapshots, for good (the folder synced): the user chose not
    // to keep the changes, or there are none since the last save. A later change begins a new
    // journal on restart()'s base. Raises EInOutError when that could not be made sure of: the
    // journal may then be offered again.
    void discard();

    // A command, journaled before it returns: `step` was just done (the top of the history);
    // `typedOn`, a keystroke more in the cell edit that was the last step. A row the reader
    // would take for damage (below 1, or more than 16,384 past the base's rows and the records
    // added) raises EListError, as does a Delete of a row that is no record's.
    void record(const Step& step, bool typedOn = false);
    // CurrentFileName changes (an Open that failed but keeps the name): Save then writes
    // there, and asks nothing about another writer.
    void setFileName(std::string_view path);
    // An undo (forward false) or a redo of a step the journal holds; RecordCount after it.
    void turn(bool forward, int recordCount);

    // Makes the changes journaled so far durable (fdatasync, and the folder while the
    // journal's name is new). Once a sync of the journal file's data failed (here, aside or in
    // the base file's copy), every later one fails too: only a new file is durable again.
    void sync();

    // The same in three steps, so that the disk is waited on by another thread: syncHandle()
    // gives a descriptor of the journal as it is now (-1 when there is none), in `folder` the
    // folder to sync as well when its name is not yet durable, and in `name` which name that
    // is; syncDescriptor(), which may run on any thread, syncs both, closes the descriptor,
    // and gives 0 or the system's error; folderSynced(name) notes a folder synced after 0.
    int syncHandle(std::string& folder, std::uint64_t& name);
    static int syncDescriptor(const FileCalls& calls, int fd, const std::string& folder);
    void folderSynced(std::uint64_t name);
    // True while `name` (from syncHandle()) is the journal's file: a sync's outcome counts for
    // nothing else.
    bool isCurrent(std::uint64_t name) const;

    // True when the changes since the last snapshot outgrew the table: compact() is due.
    bool wantsCompaction() const;
    // Puts a snapshot of the table as it is now (after every change journaled) in place of
    // the changes, `section` after it. The table is serialised here, the writing done aside.
    // Nothing while busy().
    void compact(const ProductTable& table, int recordCount, std::string section = {});

    // True while a snapshot is written aside.
    bool busy() const;
    // Waits until nothing is written aside; raises what writing aside failed with. Without a
    // wait, such a failure costs no change: a compaction is tried again once the changes have
    // doubled, and a base file that could not be copied is said by baseUncopied().
    void wait();

    // True when the base file could not be copied beside the journal: a change of that file by
    // another program would leave the journal without its base. The table is then better
    // journaled whole (restartWithTable()). The copy's outcome is taken here once it is there.
    bool baseUncopied()
    {
        settleAside(false);
        return baseUncopied_;
    }

    // True while the journal's base is a file whose copy beside it is not complete: replacing
    // that file now would leave the journal without its base.
    bool baseAtRisk()
    {
        settleAside(false);
        return !path_.empty() && !base_.sourcePath.empty() && tableBase_.empty() && !baseCopied_;
    }
    // A copy of the base still under way is stopped (its outcome counts for nothing), and waited
    // for, a piece of its work at most, until it has closed the base file: for a save about to
    // replace that file, which Windows does not rename over while it is open, and which must not
    // wait on a slow disk.
    void letCopyGo();

    const std::string& path() const { return path_; }  // empty until the first change
    std::int64_t lastChangeMs() const { return lastMs_; }

private:
    // A journal file with its descriptor (and so its lock), apart from the writer's own.
    struct Detached {
        std::string path;
        file_calls::Fd fd;
        std::uint64_t size = 0;
        int syncError = 0;
    };
    // What the caller's thread and the work aside both touch, only while held (Guarded::lock()).
    struct Shared {
        file_calls::Fd fd;
        std::uint64_t size = 0;         // of the journal file: the end of its last whole frame
        std::uint64_t baseBytes = 0;    // the size of the base, for judging compaction
        std::uint64_t changeBytes = 0;  // change frames since the base
        bool folderSynced = false;      // the journal's name is durable in its folder
        std::uint64_t name = 0;         // the journal file's number, unique in the process
        bool compacting = false;        // frames appended meanwhile go to tail too
        std::string tail;
        // A sync of the journal file's data failed: the system may have dropped what it held,
        // so no later sync of that file counts as done.
        int syncError = 0;
        // A compaction whose journal took a name of its own (the system would not rename over
        // the journal held open): that name, and the journal it took the place of where that
        // could not be removed, still held, for the caller's thread to take.
        std::string renamedTo;
        Detached replaced;
        bool stopCopy = false;  // the base's copy is to stop at its next piece of work
    };
    // Shared behind its mutex: a Held is the only way to it, and holds the mutex while it lives.
    class Guarded {
    public:
        class Held {
        public:
            explicit Held(Guarded& guarded) : hold_(guarded.mutex_), shared_(guarded.shared_) {}
            Shared* operator->() const { return &shared_; }

        private:
            std::unique_lock<std::mutex> hold_;
            Shared& shared_;
        };
        Held lock() { return Held(*this); }

    private:
        std::mutex mutex_;
        Shared shared_;
    };
    using Held = Guarded::Held;

    Detached detach();
    void beginInPlaceOf(Detached& old);
    int removeLeftBehind() noexcept;
    void takeCompactionsName() noexcept;
    void begin(const Held& held, std::string_view change, const std::string& inPlaceOf = {});
    void checkRow(int row) const;
    void append(std::string_view payload, std::int64_t ms);
    enum class Aside { None, BaseCopy, Compaction };
    void raisePending();
    int collect() noexcept;
    int settleAside(bool block) noexcept;
    void startBaseCopy(std::uint64_t name);
    int runBaseCopy(std::string journal, std::uint64_t name, std::uint32_t gen, std::string source,
                    FileIdentity identity) noexcept;
    int runCompaction(std::string journal, std::string snapshot, std::uint32_t gen, std::string baseFrame) noexcept;
    std::string baseFrame() const;

    const FileCalls& calls_;  // set once; called from either thread

    // The caller's thread alone touches these; the work aside is given copies of what it needs.
    std::string folder_;
    std::string path_;  // changed only while nothing is written aside
    JournalBase base_;
    std::string tableBase_;  // the header and base frame holding a whole table, after restartWithTable()
    std::string section_;    // the history's section, after the base
    std::int64_t baseMs_ = 0;
    std::uint32_t gen_ = 0;  // the latest snapshot's number: the base as the journal file states it

    std::string currentFileName_;
    NotedFile noted_;
    int recordCount_ = 0;        // to refuse a Delete of a row that is no record
    std::int64_t rows_ = 0;      // the base's rows and records added: a change reaches kRowSlack past them
    std::int64_t baseRows_ = 0;  // that of the base
    std::int64_t lastMs_ = 0;

    // The journal file and what goes with it, between the caller and the work aside. Before
    // aside_, so that it outlives the thread even without collect().
    mutable Guarded shared_;

    std::future<int> aside_;  // the copy or snapshot written aside: 0, or the layer's error number
    Aside asideKind_ = Aside::None;
    bool baseCopied_ = false;  // the base file's copy is complete beside the journal
    // Journals this one took the place of under a name of its own that could not be removed:
    // held, locked (never taken for a gone window's), until they are (a start afresh, the end).
    std::vector<Detached> leftBehind_;
    bool baseUncopied_ = false;
    bool stale_ = false;  // the file is a journal kept from before a start afresh that failed
    std::uint64_t compactionRetryAt_ = 0;  // changeBytes past which a failed compaction is tried again
};

}  // namespace core
