#include "change_journal.h"

#include <system_error>

#include "core/codepage.h"
#include "core/file_calls.h"
#include "core/journal.h"
#include "message_boxes.h"

namespace platform {
namespace {

bool enabled = true;
bool saidOnce = false;          // the failure is said once per run
ChangeJournal* live = nullptr;  // the window's journal, for the end of the program

}  // namespace

ChangeJournal::ChangeJournal(core::Document& document, QObject* parent) : QObject(parent), document_(document)
{
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleSync);
    connect(&idle_, &QTimer::timeout, this, [this] { idle(); });
    copyPoll_.setInterval(kCopyPoll);
    connect(&copyPoll_, &QTimer::timeout, this, [this] {
        if (keeper_ && keeper_->copying())
            return;
        copyPoll_.stop();
        if (keeper_)
            keeper_->catchUp();
    });
    live = this;
    if (enabled) {
        keeper_ = std::make_unique<core::JournalKeeper>(document_, core::journalFolder());
        keeper_->onFailure = [this](const std::string& reason) { failed(reason); };
    }
    document_.addListener(this);  // after the keeper: the timers follow what it did
}

ChangeJournal::~ChangeJournal()
{
    document_.removeListener(this);
    if (live == this)
        live = nullptr;
    sync();
}

void ChangeJournal::changed(const core::Document&, const core::DocumentChange& change)
{
    syncedAside(false);
    if (!keeper_ || !change.changesTable())
        return;
    idle_.start();
    if (keeper_->copying() && !copyPoll_.isActive())
        copyPoll_.start();
}

void ChangeJournal::replaces(const std::string& path)
{
    if (keeper_) {
        keeper_->replaces(path);
        return;
    }
    try {
        core::removeJournal(path);  // nothing journaled here: the recovered table is this window's alone
    } catch (const std::exception&) {
    }
}

void ChangeJournal::discard()
{
    idle_.stop();
    syncedAside(true);
    if (keeper_)
        keeper_->discard();
}

void ChangeJournal::sync()
{
    idle_.stop();
    syncedAside(true);
    if (keeper_)
        keeper_->sync();
}

// A second without changes: a journal left behind by a failure catches up, then what is
// journaled is made durable while the window goes on (the disk may take long to say so when it
// is busy with other writes).
void ChangeJournal::idle()
{
    syncedAside(false);
    if (!keeper_)
        return;
    keeper_->catchUp();
    if (keeper_->behind()) {
        idle_.start();  // tried again while idle
        return;
    }
    syncAside();
}

void ChangeJournal::syncAside()
{
    if (syncing_.valid()) {
        idle_.start();  // the last one is still at it
        return;
    }
    std::string folder;
    const int fd = keeper_->syncHandle(folder, syncingName_);
    syncingFolder_ = !folder.empty();
    if (fd < 0)
        return;
    try {
        syncing_ = std::async(std::launch::async, [calls = &keeper_->calls(), fd, folder] {
            return core::Journal::syncDescriptor(*calls, fd, folder);
        });
    } catch (const std::system_error&) {
        // No thread to be had: synced here, the window waiting for the disk this once.
        core::file_calls::closeFile(fd);
        keeper_->sync();
    }
}

void ChangeJournal::syncedAside(bool wait)
{
    if (!syncing_.valid() || (!wait && syncing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
        return;
    const int err = syncing_.get();
    if (keeper_) {
        keeper_->synced(syncingName_, syncingFolder_, err);
        if (keeper_->behind())
            idle_.start();
    }
}

void ChangeJournal::useCalls(const core::FileCalls& calls)
{
    syncedAside(true);
    if (keeper_)
        keeper_->useCalls(calls);
}

std::string ChangeJournal::path() const
{
    return keeper_ ? keeper_->path() : std::string();
}

// The window goes on: the changes stay in memory, and the journal is tried again.
void ChangeJournal::failed(const std::string& reason)
{
    idle_.start();
    if (saidOnce)
        return;
    saidOnce = true;
    ShowMessage(core::utf8ToCp1251("Не удаётся сохранять изменения для восстановления: ") + reason);
}

void ChangeJournal::syncLive()
{
    if (live)
        live->sync();
}

void ChangeJournal::setEnabled(bool on)
{
    enabled = on;
}

}  // namespace platform
