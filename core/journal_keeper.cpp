#include "journal_keeper.h"

#include <new>
#include <utility>

#include "errors.h"
#include "file_identity.h"
#include "io_errors.h"
#include "journal_format.h"
#include "journal_recovery.h"

namespace core {

namespace fmt = journal_format;

JournalKeeper::JournalKeeper(Document& document, std::string folder, const FileCalls& calls)
    : document_(document), folder_(std::move(folder)), calls_(&calls),
      journal_(std::make_unique<Journal>(folder_, calls))
{
    // The history from the start, also before anything is opened: the empty table a window
    // starts with has nothing unsaved, and a recovery that undoes back to it says so too.
    guarded([&] { journal_->restart(base_, wholeHistory(0)); });
    document_.addListener(this);
}

JournalKeeper::~JournalKeeper()
{
    document_.removeListener(this);
}

template <class Call>
void JournalKeeper::guarded(Call&& call)
{
    try {
        call();
    } catch (const Exception& error) {
        failed(error.message());
    } catch (const std::bad_alloc&) {
        failed("Out of memory");
    }
}

// What the journal holds stays on disk as it is, whole frames only: the changes since are in
// the document alone until the journal catches up.
void JournalKeeper::failed(const std::string& reason)
{
    behind_ = true;
    if (onFailure)
        onFailure(reason);
}

std::string JournalKeeper::wholeHistory(std::int64_t ms) const
{
    return fmt::historySection(ms, document_.history(), true) +
           fmt::frame(fmt::markPayload(ms, document_.changeMark()));
}

void JournalKeeper::restartWithTable(std::int64_t baseMs)
{
    journal_->restartWithTable(document_.table(), document_.recordCount(), document_.fileName(), base_.noted,
                               wholeHistory(0), baseMs);
    behind_ = false;
}

void JournalKeeper::changed(const Document&, const DocumentChange& change)
{
    switch (change.kind) {
    case DocumentChange::Kind::Command:
    case DocumentChange::Kind::Undo:
    case DocumentChange::Kind::Redo:
        command(change);
        break;
    case DocumentChange::Kind::Renamed:
        base_.currentFileName = document_.fileName();
        guarded([&] {
            if (behind_)
                restartWithTable();
            else
                journal_->setFileName(document_.fileName());
        });
        break;
    case DocumentChange::Kind::Writing:
        // The file the journal's changes replay on is about to be replaced while its copy is not
        // complete: the table goes into the journal whole first, the copy no longer waited for.
        if (sameFile(change.disk->path, base_.sourcePath) && journal_->baseAtRisk())
            guarded([&] {
                journal_->letCopyGo();
                restartWithTable();
            });
        break;
    case DocumentChange::Kind::OnDisk:
        onDisk(*change.disk);
        break;
    case DocumentChange::Kind::Recovered:
        recovered(change);
        break;
    }
}

// A command, an undo or a redo: a frame of its own, unless the journal has to catch up first.
// The first change since the start afresh is to replay on the file read or written then;
// changed since by another program, or not copied beside the journal, the table itself
// becomes the base.
void JournalKeeper::command(const DocumentChange& change)
{
    guarded([&] {
        const bool baseGone = journal_->path().empty() && !base_.sourcePath.empty() &&
                              !unchangedSince(base_.identity, base_.sourcePath);
        if (behind_ || baseGone || journal_->baseUncopied()) {
            restartWithTable();
            return;
        }
        if (change.kind == DocumentChange::Kind::Command)
            journal_->record(*change.step, change.typedOn);
        else
            journal_->turn(change.kind == DocumentChange::Kind::Redo, document_.recordCount());
        if (journal_->wantsCompaction())
            journal_->compact(document_.table(), document_.recordCount(), wholeHistory(journal_->lastChangeMs()));
    });
}

// The journal starts afresh from what was read or written, with the history as it stands, and
// takes as changes the cells the file could not hold: texts cut to their field, cells in rows
// after the last one written. Where something is still unsaved (a Save As to another file)
// the new journal is written at once, so that a crash right after still offers it.
void JournalKeeper::onDisk(const TableOnDisk& disk)
{
    base_ = {document_.fileName(), disk.path, disk.identity, document_.recordCount(), disk.noted};
    guarded([&] {
        if (disk.notWritten.empty() && document_.changeMark() == 0) {
            journal_->restart(base_, wholeHistory(0));
            behind_ = false;
            letReplacedGo();  // the table is the file's
            return;
        }
        // The cells go into the new journal with its base, in one write, before the old one
        // goes: the file alone would lose them. Dated now, as changes the file does not hold.
        const std::int64_t now = fmt::nowMs();
        std::string section = wholeHistory(now);
        for (const auto& [column, row] : disk.notWritten)
            section += fmt::frame(fmt::setCellPayload(now, column, row, document_.cell(column, row), fmt::kBaseCell));
        journal_->restartNow(base_, std::move(section));
        behind_ = false;
    });
}

// Journaled whole at once, dated as the journal it came from, written and synced before this
// returns; path() is empty when it could not be.
void JournalKeeper::recovered(const DocumentChange& change)
{
    base_ = {document_.fileName(), {}, {}, document_.recordCount(), *change.noted};
    guarded([&] {
        restartWithTable(change.lastChangeMs);
        journal_->sync();
    });
}

// Not while a sort is undone or redone: the history holds its places again once the turn is
// done, and the turn's own change catches up then.
void JournalKeeper::catchUp()
{
    if (!behind_ && !journal_->baseUncopied())
        return;
    if ((!behind_ && journal_->busy()) || document_.placesLent())
        return;
    guarded([&] { restartWithTable(); });
}

bool JournalKeeper::copying() const
{
    return journal_->busy();
}

void JournalKeeper::replaces(const std::string& path)
{
    letReplacedGo();
    replacedLock_ = file_calls::takeAbandoned(path);
    if (!replacedLock_)
        return;  // another window took it meanwhile: it is that one's now
    replaced_ = path;
    if (!behind_ && !journal_->path().empty())
        letReplacedGo();
}

// Its removal is tried once: one that fails is offered again at a later start, as it was.
void JournalKeeper::letReplacedGo()
{
    if (!replaced_.empty()) {
        try {
            removeJournal(replaced_, *calls_);
        } catch (const Exception&) {
        }
    }
    replaced_.clear();
    replacedLock_.reset();
}

void JournalKeeper::discard()
{
    guarded([&] {
        journal_->discard();
        behind_ = false;
        letReplacedGo();  // the changes are saved or given up
    });
}

void JournalKeeper::sync()
{
    guarded([&] {
        if (behind_ && !document_.placesLent())
            restartWithTable();
        if (!journal_->path().empty())
            journal_->sync();
        if (!behind_)
            letReplacedGo();
    });
}

int JournalKeeper::syncHandle(std::string& folder, std::uint64_t& name)
{
    int fd = -1;
    guarded([&] { fd = journal_->syncHandle(folder, name); });
    return fd;
}

// The outcome of a journal file since given up (saved, opened, failed) says nothing of this one.
void JournalKeeper::synced(std::uint64_t name, bool folder, int err)
{
    if (!journal_->isCurrent(name))
        return;
    if (err != 0) {
        failed(EInOutError(ioErrorForErrno(err, journal_->path())).message());
        return;
    }
    if (folder)
        journal_->folderSynced(name);
    if (!behind_)
        letReplacedGo();
}

void JournalKeeper::useCalls(const FileCalls& calls)
{
    calls_ = &calls;
    journal_ = std::make_unique<Journal>(folder_, calls);
    guarded([&] { journal_->restart(base_, wholeHistory(0)); });
}

}  // namespace core
