// The window's journal of unsaved changes (core::Journal) as the window uses it: it listens to
// the document, so that each change is journaled before its command returns; after a second without changes, and when the
// program is asked to end (SIGTERM, SIGHUP, the session ending), the journal is made durable.
// A journal that cannot be written (disk full, folder not writable) is said so once per run,
// in a plain box, and the window goes on without it until its next save or open.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/journal.h"

namespace platform {

class ChangeJournal : public QObject, private core::DocumentListener {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleSync{1000};

    // Journals the changes of `document`, which must outlive it.
    explicit ChangeJournal(core::Document& document, QObject* parent = nullptr);
    ~ChangeJournal() override;  // the journal stays on disk for recovery; discard() removes it

    // Removes the journal: the changes are not to be kept, or there are none.
    void discard();
    // Makes what is journaled durable now.
    void sync();

    // The journal's file, empty while nothing is journaled.
    std::string path() const;

    // SIGTERM and SIGHUP make the live journal durable before the program ends as the signal
    // would end it; so does the session's end. Called once by main().
    static void syncOnTermination();

    // The file calls of the journal from now on (a test's, to make them fail): the journal is
    // made anew with them on the base of the last start afresh. For before the first change.
    void useCalls(const core::FileCalls& calls);

    // For the benchmark: without a journal, each change costs nothing here.
    static void setEnabled(bool on);

private:
    // Journals one change: `change` calls one of core::Journal's change functions; the
    // document is as after the change, for a compaction when one is due.
    void record(const std::function<void(core::Journal&)>& change);
    // Starts afresh on what was just read or written.
    void restart(const core::JournalBase& base);
    // Journals the table whole with the history, after which the journal holds every step.
    void restartWithTable(core::Journal& journal, const core::NotedFile& noted);

    void cellSet(const core::Document& document, int column, int row, bool typedOn) override;
    void rowSet(const core::Document& document, int row) override;
    void added(const core::Document& document) override;
    void removed(const core::Document& document, int row) override;
    void sorted(const core::Document& document, core::FirstLetterOrder order) override;
    void turned(const core::Document& document, const core::Step& step, bool forward) override;
    void renamed(const core::Document& document) override;
    void onDisk(const core::Document& document, const core::TableOnDisk& disk) override;
    // Starts afresh on the whole table, written and synced before it returns; path() is empty
    // when it could not be.
    void recovered(const core::Document& document, const core::NotedFile& noted) override;

    void failed(const std::string& reason);
    void reopen();
    void syncAside();    // the idle sync, on a thread of its own
    void syncedAside(bool wait);  // takes its result once it is there (wait: until it is)
    template <class Call>
    void guardedCall(Call&& call);

    core::Document& document_;
    const core::FileCalls* calls_ = &core::FileCalls::system();
    std::unique_ptr<core::Journal> journal_;
    core::JournalBase base_;
    QTimer idle_;
    std::future<int> syncing_;  // the idle sync under way: 0 or the system's error
    std::uint64_t syncingName_ = 0;  // which journal file's name it makes durable
    bool syncingFolder_ = false;     // and whether it syncs the folder too
    // The positions of the document's history whose steps the journal holds, for sure: an
    // undo or redo past them journals its step whole.
    long long floor_ = 0;
    long long ceiling_ = 0;
};

}  // namespace platform
