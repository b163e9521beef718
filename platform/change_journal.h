// The window's journal of unsaved changes (core::Journal) as the window uses it: each change
// is journaled before its command returns; after a second without changes, and when the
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

#include "core/journal.h"

namespace platform {

class ChangeJournal : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleSync{1000};

    explicit ChangeJournal(QObject* parent = nullptr);
    ~ChangeJournal() override;  // the journal stays on disk for recovery; discard() removes it

    // Journals one change: `change` calls one of core::Journal's change functions. `table` and
    // `recordCount` are the table after the change, for a compaction when one is due.
    void record(const std::function<void(core::Journal&)>& change, const core::ProductTable& table,
                int recordCount);
    // Starts afresh on what was just read or written.
    void restart(const core::JournalBase& base);
    // Starts afresh on a whole table (recovered from an abandoned journal), written and synced
    // before it returns: false when it could not be.
    bool restartWithTable(const core::ProductTable& table, int recordCount, const std::string& currentFileName);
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
    void failed(const std::string& reason);
    void reopen();
    void syncAside();    // the idle sync, on a thread of its own
    void syncedAside(bool wait);  // takes its result once it is there (wait: until it is)
    template <class Call>
    void guardedCall(Call&& call);

    const core::FileCalls* calls_ = &core::FileCalls::system();
    std::unique_ptr<core::Journal> journal_;
    core::JournalBase base_;
    QTimer idle_;
    std::future<int> syncing_;  // the idle sync under way: 0 or the system's error
    std::uint64_t syncingName_ = 0;  // which journal file's name it makes durable
    bool syncingFolder_ = false;     // and whether it syncs the folder too
};

}  // namespace platform
