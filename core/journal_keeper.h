// The window's journal of unsaved changes as the document's listener: every change it is told of
// is journaled before the command returns, and the journal starts afresh where the table is
// the file's again (Open, Save, Save As) with the whole history the window holds, so that a
// recovery can undo and redo as far as the window could.
//
// The journal never gives up what it holds: a write or a sync that fails leaves its file as it
// was (whole frames only), the keeper falls behind, and the next change or idle() journals the
// table whole, with its history, in a new file renamed over the old one. A base file that could
// not be copied beside the journal (changed by another program meanwhile) is made up for the
// same way, at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "document.h"
#include "file_calls.h"
#include "journal_writer.h"

namespace core {

class JournalKeeper final : private DocumentListener {
public:
    // Journals the changes of `document`, which must outlive it, in `folder`.
    JournalKeeper(Document& document, std::string folder, const FileCalls& calls = FileCalls::system());
    ~JournalKeeper();  // the journal stays on disk for recovery; discard() removes it
    JournalKeeper(const JournalKeeper&) = delete;
    JournalKeeper& operator=(const JournalKeeper&) = delete;

    // Told of every failure to write, sync or remove the journal, with the layer's message.
    std::function<void(const std::string& reason)> onFailure;

    // The journal at `path`, which the table was recovered from, goes once this keeper's own
    // journal is durable (at once when it is): until then it stays, held so that no other
    // window offers it, for it is all that is sure to be on the disk.
    void replaces(const std::string& path);

    // Removes the journal: the changes are not to be kept, or there are none.
    void discard();
    // Makes what is journaled durable now.
    void sync();
    // While the journal is behind the document (a failure, a base that could not be copied),
    // journals the table whole; else nothing, and nothing while a sort is undone or redone (its
    // places lent). For the window's idle moments.
    void catchUp();
    bool behind() const { return behind_; }
    // True while the base file is copied aside: catchUp() is worth calling once it is done.
    bool copying() const;

    // The idle sync, on another thread: a descriptor of the journal as it is (-1 when there is
    // none) with the folder to sync too and the file's number; then its outcome.
    int syncHandle(std::string& folder, std::uint64_t& name);
    void synced(std::uint64_t name, bool folder, int err);

    std::string path() const { return journal_->path(); }
    const FileCalls& calls() const { return *calls_; }
    // The file calls from now on (a test's, to make them fail): the journal is made anew with
    // them on the base of the last start afresh. For before the first change.
    void useCalls(const FileCalls& calls);

private:
    void changed(const Document& document, const DocumentChange& change) override;
    void command(const DocumentChange& change);
    void onDisk(const TableOnDisk& disk);
    void recovered(const DocumentChange& change);
    // Starts afresh on the table whole, with every step of the history.
    void restartWithTable(std::int64_t baseMs = 0);
    std::string wholeHistory(std::int64_t ms) const;
    template <class Call>
    void guarded(Call&& call);
    void failed(const std::string& reason);
    void letReplacedGo();

    Document& document_;
    std::string folder_;
    const FileCalls* calls_;
    std::unique_ptr<Journal> journal_;
    JournalBase base_;  // where the journal last started afresh
    bool behind_ = false;
    std::string replaced_;           // the journal recovered from, until this one is durable
    file_calls::Fd replacedLock_;    // and its lock
};

}  // namespace core
