#include "journal_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>
#include <vector>

#include "content_hash.h"
#include "errors.h"
#include "io_errors.h"
#include "journal_files.h"
#include "journal_format.h"

#include "journal_making.h"

namespace core {

namespace journal_making {

std::uint64_t nextName()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

file_calls::Fd makeLocked(const std::string& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        file_calls::Fd fd(file_calls::createExclusive(path));
        if (!fd)
            return fd;
        // A start-up's cleaner may hold it for a moment, to see whether its maker is gone.
        if (const int err = file_calls::lockFile(fd.get(), true); err != 0) {
            errno = err;
            return file_calls::Fd();
        }
        if (file_calls::stillNamed(fd.get(), path))
            return fd;
    }
    errno = EAGAIN;
    return file_calls::Fd();
}

}  // namespace journal_making

namespace {

namespace fmt = journal_format;
using file_calls::Fd;
using journal_making::kMinCompaction;
using journal_making::kNotCopied;
using journal_making::makeLocked;
using journal_making::nextName;

using journal_format::nowMs;

constexpr std::size_t kJoinedBegin = std::size_t{1} << 20;  // a new journal's section and change written with its base

}  // namespace

Journal::Journal(std::string folder, const FileCalls& calls) : calls_(calls), folder_(std::move(folder)) {}

Journal::~Journal()
{
    collect();
}

void Journal::letCopyGo()
{
    if (asideKind_ != Aside::BaseCopy || !aside_.valid())
        return;
    shared_.lock()->stopCopy = true;
    aside_.wait();
    (void)aside_.get();
    asideKind_ = Aside::None;
}

// Takes the result of the work aside once it is there (block: waits for it) and what it
// means: the journal itself is whole either way, so a failure only changes what comes next.
int Journal::settleAside(bool block) noexcept
{
    if (!aside_.valid() || (!block && aside_.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
        return 0;
    const int code = aside_.get();
    if (asideKind_ == Aside::Compaction)
        takeCompactionsName();
    if (code != 0 && asideKind_ == Aside::BaseCopy)
        baseUncopied_ = true;
    if (code == 0 && asideKind_ == Aside::BaseCopy)
        baseCopied_ = true;
    if (code != 0 && asideKind_ == Aside::Compaction)
        compactionRetryAt_ = 2 * std::max(shared_.lock()->changeBytes, kMinCompaction);
    asideKind_ = Aside::None;
    return code == kNotCopied ? 0 : code;
}

// The name a compaction gave the journal, where it could not rename it over the old one, and
// the old one it left to remove.
void Journal::takeCompactionsName() noexcept
{
    Detached replaced;
    {
        const Held held = shared_.lock();
        if (held->renamedTo.empty())
            return;
        path_ = std::exchange(held->renamedTo, std::string());
        replaced = std::exchange(held->replaced, Detached());
    }
    if (!replaced.fd)
        return;
    try {
        leftBehind_.push_back(std::move(replaced));
    } catch (...) {
        try {
            journal_files::removeJournalFiles(calls_, replaced.path);  // no room to hold it: now or never
        } catch (...) {
        }
        return;
    }
    removeLeftBehind();  // else at the next start afresh, or the end
}

// Removes the journals left behind that can be removed now, each before its lock goes: 0, or
// the first error of one that stays.
int Journal::removeLeftBehind() noexcept
{
    int first = 0;
    std::erase_if(leftBehind_, [&](const Detached& old) {
        int err = ENOMEM;
        try {
            err = journal_files::removeJournalFiles(calls_, old.path);
        } catch (...) {
        }
        if (first == 0)
            first = err;
        return err == 0;
    });
    return first;
}

int Journal::collect() noexcept
{
    return settleAside(true);
}

void Journal::raisePending()
{
    settleAside(false);
}

void Journal::wait()
{
    if (const int code = collect(); code != 0)
        throw EInOutError(code);
}

bool Journal::busy() const
{
    return aside_.valid() && aside_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void Journal::discard()
{
    collect();
    const Held held = shared_.lock();
    int err = 0;
    std::string ended = path_;
    if (held->fd) {
        // Removed for good before the lock goes with the descriptor: an ended journal that came
        // back after a power cut would offer changes that were saved or given up.
        err = journal_files::removeJournalFiles(calls_, path_);
        held->fd.reset();
    }
    if (const int left = removeLeftBehind(); err == 0 && left != 0) {
        err = left;
        ended = leftBehind_.front().path;
    }
    baseUncopied_ = false;
    baseCopied_ = false;
    stale_ = false;
    compactionRetryAt_ = 0;
    path_.clear();
    held->size = 0;
    held->changeBytes = 0;
    held->compacting = false;
    held->tail.clear();
    held->syncError = 0;
    held->baseBytes = !tableBase_.empty()         ? tableBase_.size()
                      : base_.sourcePath.empty() ? 0
                                                 : static_cast<std::uint64_t>(base_.recordCount) * TProduct::kSize;
    currentFileName_ = base_.currentFileName;
    noted_ = base_.noted;
    recordCount_ = base_.recordCount;
    rows_ = baseRows_;
    lastMs_ = baseMs_;
    if (err != 0)
        throw EInOutError(ioErrorForErrno(err, ended));
}

void Journal::restart(const JournalBase& base, std::string section)
{
    collect();
    stale_ = false;
    base_ = base;
    section_ = std::move(section);
    tableBase_.clear();
    tableBase_.shrink_to_fit();
    baseMs_ = 0;
    baseRows_ = base.sourcePath.empty() ? 0 : base.recordCount;
    discard();
}

void Journal::restartWithTable(const ProductTable& table, int recordCount, std::string_view currentFileName,
                               const NotedFile& noted, std::string section, std::int64_t baseMs)
{
    if (recordCount < 0 || recordCount >= INT_MAX)
        throw EListError(recordCount);
    Detached old = detach();
    restart(JournalBase{std::string(currentFileName), {}, {}, recordCount, noted}, std::move(section));
    baseMs_ = baseMs != 0 ? baseMs : nowMs();
    fmt::BaseFields fields;
    fields.ms = baseMs_;
    fields.currentFileName = std::string(currentFileName);
    fields.noted = noted;
    fields.kind = fmt::kTableBase;
    std::string payload = fmt::basePayload(fields);
    fmt::appendTable(payload, table, recordCount);
    if (payload.size() > fmt::kMaxFrame)
        throw EInOutError(ioErrorForErrno(EFBIG, folder_));  // more than a reader takes in
    tableBase_ = fmt::journalHeader() + fmt::frame(payload);
    baseRows_ = fmt::tableRows(table, recordCount);
    discard();  // takes the table's base as the one to begin again on
    beginInPlaceOf(old);
}

void Journal::restartNow(const JournalBase& base, std::string section)
{
    Detached old = detach();
    restart(base, std::move(section));
    beginInPlaceOf(old);
}

// The new journal is written, then renamed over the old one: under its name there is the one
// or the other at every moment, never none and never both, whenever the window dies. When it
// cannot be written, the old one stays this writer's, locked and whole, for discard() or the
// next start afresh to end.
void Journal::beginInPlaceOf(Detached& old)
{
    try {
        begin(shared_.lock(), {}, old.fd ? old.path : std::string());
    } catch (...) {
        const Held held = shared_.lock();
        if (!held->fd && old.fd) {
            path_ = std::move(old.path);
            held->fd = std::move(old.fd);
            held->size = old.size;
            held->syncError = old.syncError;
            stale_ = true;  // it holds the table before: nothing more is written to it
        }
        throw;
    }
    if (path_ != old.path && old.fd) {
        // Under a name of its own: the old journal goes now that this one is in place. One that
        // cannot be removed stays held, locked, lest it be taken for a gone window's.
        leftBehind_.push_back(std::move(old));
    }
    old.fd.reset();  // else its name is the new journal's now, and its lock goes with it
    // One that stays (another program holds it) is no failure of this journal, which holds
    // everything: it is tried again at the next start afresh and at the end, and a start offers
    // only the last of a line.
    removeLeftBehind();
}

// The journal so far is left on disk, and to this writer, until the one that takes its place
// is written over it: at no moment is there none.
Journal::Detached Journal::detach()
{
    collect();
    Detached old;
    old.path = std::exchange(path_, std::string());
    const Held held = shared_.lock();
    old.fd = std::move(held->fd);
    old.size = held->size;
    old.syncError = held->syncError;
    return old;
}

std::string Journal::baseFrame() const
{
    fmt::BaseFields fields;
    fields.ms = baseMs_;
    fields.currentFileName = base_.currentFileName;
    fields.noted = base_.noted;
    if (!base_.sourcePath.empty()) {
        fields.kind = fmt::kFileBase;
        fields.source = base_.sourcePath;
        fields.identity = base_.identity;
        fields.recordCount = static_cast<std::uint32_t>(base_.recordCount);
        fields.gen = gen_;
    }
    return fmt::frame(fmt::basePayload(fields));
}

// The first change (or restartWithTable()) makes the journal: header, base and the change in
// one write; under a new name, or `inPlaceOf` the journal this writer held before. `held` is
// the shared state, held by the caller throughout.
void Journal::begin(const Held& held, std::string_view change, const std::string& inPlaceOf)
{
    journal_files::ensureFolder(folder_);
    const std::string path =
        inPlaceOf.empty() ? file_calls::inFolder(folder_, journal_files::newJournalName()) : inPlaceOf;
    // Made and locked under a name no one lists, then renamed: a journal is never seen
    // unlocked, and so never taken for a gone window's, even while it is made.
    const std::string making = path + journal_files::kNewSuffix;
    if (!inPlaceOf.empty())
        calls_.unlink(making.c_str());  // this writer's own, left by an attempt that failed
    Fd fd = makeLocked(making);
    if (!fd)
        throw EInOutError(ioErrorForErrno(errno, path));
    // One write, unless the section holds a history of many megabytes: then its parts, none
    // copied into another. The journal is seen under its name only once all of them are in.
    std::string head;
    if (tableBase_.empty()) {
        ++gen_;  // the number of the base's copy
        head = fmt::journalHeader() + baseFrame();
    }
    const std::string_view base = tableBase_.empty() ? std::string_view(head) : std::string_view(tableBase_);
    std::string joined;
    std::vector<std::string_view> parts{base, section_, change};
    if (section_.size() + change.size() <= kJoinedBegin) {
        joined.reserve(base.size() + section_.size() + change.size());
        joined.append(base).append(section_).append(change);
        parts = {joined};
    }
    int err = 0;
    std::uint64_t size = 0;
    for (const std::string_view part : parts) {
        if (err == 0 && !part.empty())
            err = file_calls::writeAll(calls_, fd.get(), part.data(), part.size());
        size += part.size();
    }
    std::string named = path;
    if (err == 0 && calls_.rename(making.c_str(), named.c_str()) != 0) {
        err = errno;
        // Where the system will not rename over a file held open (Windows, for one), the next
        // name of its line, the old journal removed by the caller once this one is in place (or
        // by the next start, which offers this one alone).
        if (!inPlaceOf.empty()) {
            named = journal_files::successorOf(inPlaceOf);
            err = calls_.rename(making.c_str(), named.c_str()) != 0 ? errno : 0;
        }
    }
    if (err != 0) {
        calls_.unlink(making.c_str());
        throw EInOutError(ioErrorForErrno(err, path));
    }
    held->fd = std::move(fd);
    path_ = named;
    held->size = size;
    held->changeBytes = change.size();
    held->folderSynced = false;
    held->syncError = 0;
    held->name = nextName();
    held->stopCopy = false;
    // The snapshots of the journal it took the place of, before this one's own copy begins
    // (a table base needs none).
    if (!inPlaceOf.empty() && named == inPlaceOf)
        journal_files::removeSideFiles(calls_, path, tableBase_.empty() ? gen_ : UINT32_MAX);
    if (!base_.sourcePath.empty())
        startBaseCopy(held->name);
}

void Journal::append(std::string_view payload, std::int64_t ms)
{
    raisePending();
    if (stale_)
        throw EInOutError(ioErrorForErrno(EIO, path_));
    const std::string change = fmt::frame(payload);
    {
        const Held held = shared_.lock();
        if (!held->fd) {
            begin(held, change);
        } else {
            const int fd = held->fd.get();
            if (const int err = file_calls::writeAll(calls_, fd, change.data(), change.size()); err != 0) {
                // A torn frame would hide every later one: the file goes back to its last whole frame.
                if (file_calls::truncateTo(fd, held->size) != 0 || file_calls::seekTo(fd, held->size) != 0) {
                    // Nothing more to do: the reader cuts the torn frame.
                }
                throw EInOutError(ioErrorForErrno(err, path_));
            }
            held->size += change.size();
            held->changeBytes += change.size();
            if (held->compacting)
                held->tail += change;
        }
    }
    lastMs_ = ms;
}

// A row the reader takes: from 1 to kRowSlack past the last row it knows of.
void Journal::checkRow(int row) const
{
    if (row < 1 || row > std::max<std::int64_t>(rows_, recordCount_) + fmt::kRowSlack)
        throw EListError(row);
}

void Journal::record(const Step& step, bool typedOn)
{
    switch (step.kind) {
    case StepKind::CellEdit:
        if (step.column < 0 || step.column >= ProductTable::kColumns)
            throw EListError(step.column);
        checkRow(step.row);
        break;
    case StepKind::Change:
        checkRow(step.row);
        break;
    case StepKind::Add:
        break;
    case StepKind::Delete:
        if (step.row < 1 || step.row > recordCount_)
            throw EListError(step.row);
        break;
    case StepKind::Sort:
        break;
    }
    const std::int64_t ms = nowMs();
    append(fmt::commandPayload(ms, step, typedOn), ms);
    if (step.kind == StepKind::Add) {
        ++recordCount_;
        rows_ = std::max<std::int64_t>(rows_, recordCount_);
    } else if (step.kind == StepKind::Delete) {
        --recordCount_;
    }
}

void Journal::turn(bool forward, int recordCount)
{
    const std::int64_t ms = nowMs();
    append(fmt::turnPayload(ms, forward, recordCount), ms);
    recordCount_ = recordCount;
    rows_ = std::max<std::int64_t>(rows_, recordCount_);
}

void Journal::setFileName(std::string_view path)
{
    if (tableBase_.empty() && !shared_.lock()->fd) {
        // No journal yet: the name goes into its base when the first change makes it.
        base_.currentFileName = std::string(path);
        currentFileName_ = base_.currentFileName;
        return;
    }
    const std::int64_t ms = nowMs();
    append(fmt::setFileNamePayload(ms, path), ms);
    currentFileName_ = std::string(path);
}

void Journal::sync()
{
    raisePending();
    const Held held = shared_.lock();
    if (!held->fd)
        return;
    int err = held->syncError != 0 ? held->syncError : file_calls::syncData(calls_, held->fd.get());
    held->syncError = err;
    if (err == 0 && !held->folderSynced) {
        err = file_calls::syncFolder(calls_, folder_);
        held->folderSynced = err == 0;
    }
    if (err != 0)
        throw EInOutError(ioErrorForErrno(err, path_));
}

int Journal::syncHandle(std::string& folder, std::uint64_t& name)
{
    raisePending();
    const Held held = shared_.lock();
    folder.clear();
    name = held->name;
    if (!held->fd)
        return -1;
    if (held->syncError != 0)
        throw EInOutError(ioErrorForErrno(held->syncError, path_));
    const int fd = file_calls::duplicate(held->fd.get());
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, path_));
    if (!held->folderSynced)
        folder = folder_;
    return fd;
}

bool Journal::isCurrent(std::uint64_t name) const
{
    const Held held = shared_.lock();
    return held->fd && name == held->name;
}

void Journal::folderSynced(std::uint64_t name)
{
    const Held held = shared_.lock();
    if (name == held->name)
        held->folderSynced = true;  // else the file was switched since: its new name is not yet durable
}

int Journal::syncDescriptor(const FileCalls& calls, int fd, const std::string& folder)
{
    const Fd held(fd);
    int err = file_calls::syncData(calls, held.get());
    if (err == 0 && !folder.empty())
        err = file_calls::syncFolder(calls, folder);
    return err;
}

}  // namespace core
