#include "change_journal.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "core/codepage.h"
#include "core/errors.h"
#include "core/io_errors.h"
#include "core/journal_format.h"
#include "message_boxes.h"

namespace platform {
namespace {

bool enabled = true;
bool saidOnce = false;               // the failure is said once per run
ChangeJournal* live = nullptr;       // the window's journal, for the end of the program
int terminationPipe[2] = {-1, -1};  // the signal handler's byte reaches the event loop here

void onTerminationSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    (void)!::write(terminationPipe[1], &byte, 1);
}

}  // namespace

ChangeJournal::ChangeJournal(core::Document& document, QObject* parent) : QObject(parent), document_(document)
{
    document_.addListener(this);
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleSync);
    connect(&idle_, &QTimer::timeout, this, [this] { syncAside(); });
    live = this;
    if (enabled)
        journal_ = std::make_unique<core::Journal>(core::journalFolder(), *calls_);
}

ChangeJournal::~ChangeJournal()
{
    document_.removeListener(this);
    if (live == this)
        live = nullptr;
    sync();
}

template <class Call>
void ChangeJournal::guardedCall(Call&& call)
{
    syncedAside(false);
    if (!journal_)
        return;
    try {
        call(*journal_);
    } catch (const core::Exception& error) {
        failed(error.message());  // the journal is out of step with the window now: it goes
    } catch (const std::bad_alloc&) {
        failed("Out of memory");
    }
}

void ChangeJournal::record(const std::function<void(core::Journal&)>& change)
{
    guardedCall([&](core::Journal& journal) {
        // The first change since the start afresh: the journal is to replay on the file read or
        // written then. Changed since by another program, the table itself becomes the base.
        // So too when the file could not be copied beside the journal.
        if ((journal.path().empty() && !base_.sourcePath.empty() &&
             !core::unchangedSince(base_.identity, base_.sourcePath)) ||
            journal.baseUncopied()) {
            restartWithTable(journal, base_.noted);
            return;
        }
        change(journal);
        if (journal.wantsCompaction()) {
            // The new journal holds every step; until it is in place the old one's are counted on.
            const core::History& history = document_.history();
            journal.compact(document_.table(), document_.recordCount(),
                            core::journal_format::historySection(journal.lastChangeMs(), history, true));
        }
    });
    if (journal_)
        idle_.start();
}

namespace {

core::ProductTextViews rowOf(const core::Document& document, int row)
{
    core::ProductTextViews texts;
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        texts[static_cast<std::size_t>(c)] = document.cell(c, row);
    return texts;
}

}  // namespace

// A new step: the journal holds it, and none past it.
void ChangeJournal::cellSet(const core::Document& document, int column, int row, bool typedOn)
{
    ceiling_ = document.history().position();
    record([&](core::Journal& journal) { journal.setCell(column, row, document.cell(column, row), typedOn); });
}

void ChangeJournal::rowSet(const core::Document& document, int row)
{
    ceiling_ = document.history().position();
    record([&](core::Journal& journal) { journal.setRow(row, rowOf(document, row)); });
}

void ChangeJournal::added(const core::Document& document)
{
    ceiling_ = document.history().position();
    record([&](core::Journal& journal) { journal.add(rowOf(document, document.recordCount())); });
}

void ChangeJournal::removed(const core::Document& document, int row)
{
    ceiling_ = document.history().position();
    record([&](core::Journal& journal) { journal.remove(row); });
}

void ChangeJournal::sorted(const core::Document& document, core::FirstLetterOrder order)
{
    ceiling_ = document.history().position();
    record([&](core::Journal& journal) { journal.sort(order); });
}

// An undo or redo of a step the journal holds is a few bytes; of one it does not (undone
// past the last save, or redone past what it saw), the step whole.
void ChangeJournal::turned(const core::Document& document, const core::Step& step, bool forward)
{
    const long long position = document.history().position();
    const bool held = forward ? position <= ceiling_ : position >= floor_;
    if (!held) {
        if (forward)
            ceiling_ = position;
        else
            floor_ = position;
    }
    const int count = document.recordCount();
    record([&](core::Journal& journal) {
        if (held)
            journal.turn(forward, count);
        else
            journal.turnStep(forward, step, count);
    });
}

// Open names the file before it reads it; a failed Open may keep the name.
void ChangeJournal::renamed(const core::Document& document)
{
    base_.currentFileName = document.fileName();
    guardedCall([&](core::Journal& journal) { journal.setFileName(document.fileName()); });
}

// The journal starts afresh from what was read or written, and takes as changes the cells the
// file could not hold: texts cut to their field, cells in rows after the last one written.
void ChangeJournal::onDisk(const core::Document& document, const core::TableOnDisk& disk)
{
    const core::JournalBase base{document.fileName(), disk.path, disk.identity, document.recordCount(), disk.noted};
    if (disk.notWritten.empty()) {
        restart(base);
        return;
    }
    // The cells go into the new journal with its base, in one write, before the old one goes:
    // the file alone would lose them.
    base_ = base;
    floor_ = ceiling_ = document.history().position();
    reopen();
    // Dated now: should the old journal outlive a crash beside it, this one is offered first.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    std::string section = core::journal_format::historySection(now, document.history(), false);
    for (const auto& [column, row] : disk.notWritten)
        section += core::journal_format::frame(core::journal_format::setCellPayload(
            now, column, row, document.cell(column, row), core::journal_format::kBaseCell));
    guardedCall([&](core::Journal& journal) { journal.restartNow(base, std::move(section)); });
    if (journal_)
        idle_.start();
}

// After a failure, a new start gets a new journal.
void ChangeJournal::reopen()
{
    if (!journal_ && enabled)
        journal_ = std::make_unique<core::Journal>(core::journalFolder(), *calls_);
}

// The journal holds no step yet, only where the table last opened or saved lies.
void ChangeJournal::restart(const core::JournalBase& base)
{
    base_ = base;
    floor_ = ceiling_ = document_.history().position();
    reopen();
    guardedCall([&](core::Journal& journal) {
        journal.restart(base, core::journal_format::historySection(0, document_.history(), false));
    });
}

void ChangeJournal::restartWithTable(core::Journal& journal, const core::NotedFile& noted)
{
    const core::History& history = document_.history();
    journal.restartWithTable(document_.table(), document_.recordCount(), document_.fileName(), noted,
                             core::journal_format::historySection(0, history, true));
    floor_ = history.first();
    ceiling_ = history.first() + static_cast<long long>(history.size());
}

void ChangeJournal::recovered(const core::Document& document, const core::NotedFile& noted)
{
    base_ = {document.fileName(), {}, {}, document.recordCount(), noted};
    reopen();
    guardedCall([&](core::Journal& journal) {
        restartWithTable(journal, noted);
        journal.sync();
    });
}

void ChangeJournal::discard()
{
    idle_.stop();
    guardedCall([](core::Journal& journal) { journal.discard(); });
}

void ChangeJournal::sync()
{
    idle_.stop();
    syncedAside(true);
    guardedCall([](core::Journal& journal) {
        if (!journal.path().empty())
            journal.sync();
    });
}

// After a second without changes the journal is made durable while the window goes on: the
// disk may take long to say so when it is busy with other writes.
void ChangeJournal::syncAside()
{
    syncedAside(false);
    if (!journal_)
        return;
    if (syncing_.valid()) {
        idle_.start();  // the last one is still at it
        return;
    }
    std::string folder;
    int fd = -1;
    guardedCall([&](core::Journal& journal) { fd = journal.syncHandle(folder, syncingName_); });
    syncingFolder_ = !folder.empty();
    if (fd >= 0)
        syncing_ = std::async(std::launch::async, [calls = calls_, fd, folder] {
            return core::Journal::syncDescriptor(*calls, fd, folder);
        });
}

void ChangeJournal::syncedAside(bool wait)
{
    if (!syncing_.valid() || (!wait && syncing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
        return;
    const int err = syncing_.get();
    // The outcome of a journal file since given up (saved, opened, failed) says nothing of this one.
    if (!journal_ || !journal_->isCurrent(syncingName_))
        return;
    if (err != 0)
        failed(core::EInOutError(core::ioErrorForErrno(err, journal_->path())).message());
    else if (syncingFolder_)
        journal_->folderSynced(syncingName_);
}

void ChangeJournal::useCalls(const core::FileCalls& calls)
{
    syncedAside(true);
    calls_ = &calls;
    if (journal_) {
        journal_ = std::make_unique<core::Journal>(core::journalFolder(), calls);
        guardedCall([&](core::Journal& journal) {
            journal.restart(base_, core::journal_format::historySection(0, document_.history(), false));
        });
    }
}

std::string ChangeJournal::path() const
{
    return journal_ ? journal_->path() : std::string();
}

// The program goes on without a journal; the next save or open starts a new one.
void ChangeJournal::failed(const std::string& reason)
{
    idle_.stop();
    if (journal_) {
        try {
            journal_->discard();  // what it holds is incomplete now: never offered
        } catch (...) {
        }
        journal_.reset();
    }
    if (saidOnce)
        return;
    saidOnce = true;
    ShowMessage(core::utf8ToCp1251("Не удаётся сохранять изменения для восстановления: ") + reason);
}

void ChangeJournal::syncOnTermination()
{
    if (terminationPipe[0] >= 0 || ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        if (::read(terminationPipe[0], &byte, 1) != 1)
            return;
        if (live)
            live->sync();
        // Ended as the signal ends a program, the journal left for the next start.
        std::signal(byte, SIG_DFL);
        std::raise(byte);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager&) {
        if (live)
            live->sync();
    });
}

void ChangeJournal::setEnabled(bool on)
{
    enabled = on;
}

}  // namespace platform
