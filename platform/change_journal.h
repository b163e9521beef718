// The window's journal of unsaved changes (core::JournalKeeper) on the window's event loop: after
// a second without changes the journal is made durable on a thread of its own, and caught up
// when a failure left it behind; a journal that cannot be written (disk full, folder not
// writable) is said so once per run, in a plain box, and the window goes on, its changes kept
// in memory and the journal tried again on the next change and while idle.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/document.h"
#include "core/journal_keeper.h"

namespace platform {

class ChangeJournal : public QObject, private core::DocumentListener {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleSync{1000};
    static constexpr std::chrono::milliseconds kCopyPoll{100};

    // Journals the changes of `document`, which must outlive it.
    explicit ChangeJournal(core::Document& document, QObject* parent = nullptr);
    ~ChangeJournal() override;  // the journal stays on disk for recovery; discard() removes it

    // The journal at `path`, which the table was recovered from, goes once this window's own
    // journal is durable (core::JournalKeeper::replaces()).
    void replaces(const std::string& path);

    // Removes the journal: the changes are not to be kept, or there are none.
    void discard();
    // Makes what is journaled durable now.
    void sync();

    // The journal's file, empty while nothing is journaled.
    std::string path() const;

    // The live window's journal, made durable (for the end of the program); none: nothing.
    static void syncLive();

    // The file calls of the journal from now on (a test's, to make them fail): the journal is
    // made anew with them on the base of the last start afresh. For before the first change.
    void useCalls(const core::FileCalls& calls);

    // For the benchmark: without a journal, each change costs nothing here.
    static void setEnabled(bool on);

private:
    // After every change the keeper heard of first: the idle timer starts again.
    void changed(const core::Document& document, const core::DocumentChange& change) override;
    void failed(const std::string& reason);
    void idle();
    void syncAside();             // the idle sync, on a thread of its own
    void syncedAside(bool wait);  // takes its result once it is there (wait: until it is)

    core::Document& document_;
    std::unique_ptr<core::JournalKeeper> keeper_;
    QTimer idle_;
    QTimer copyPoll_;  // while the base file is copied aside: a copy that failed is made up for at once
    std::future<int> syncing_;       // the idle sync under way: 0 or the system's error
    std::uint64_t syncingName_ = 0;  // which journal file's name it makes durable
    bool syncingFolder_ = false;     // and whether it syncs the folder too
};

}  // namespace platform
