// The journal's work aside: the base file copied beside it, and compactions written as a new
// journal that takes the place of the old.
#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "content_hash.h"
#include "errors.h"
#include "io_errors.h"
#include "journal_files.h"
#include "journal_format.h"
#include "journal_making.h"
#include "journal_writer.h"

namespace core {
namespace {

namespace fmt = journal_format;
using file_calls::Fd;
using file_calls::Status;
using journal_making::kMinCompaction;
using journal_making::kNotCopied;
using journal_making::makeLocked;
using journal_making::nextName;

// Ends a snapshot written to `part` (open as `out`) with its last bytes, syncs and closes it,
// then gives it its name: complete under that name from the first moment it has it. 0, or the
// system's error.
int completePart(const FileCalls& calls, Fd& out, std::string_view last, const std::string& part,
                 const std::string& target)
{
    int error = file_calls::writeAll(calls, out.get(), last.data(), last.size());
    if (error == 0)
        error = file_calls::syncData(calls, out.get());
    out.reset();
    if (error == 0 && calls.rename(part.c_str(), target.c_str()) != 0)
        error = errno;
    return error;
}

}  // namespace

bool Journal::wantsCompaction() const
{
    if (busy())
        return false;
    const Held held = shared_.lock();
    return held->fd && held->changeBytes > std::max({held->baseBytes, kMinCompaction, compactionRetryAt_});
}

// With no thread to be had, the file is not copied: the table is better journaled whole.
// Called while the shared part is held (begin()), its stopCopy cleared.
void Journal::startBaseCopy(std::uint64_t name)
{
    try {
        aside_ = std::async(std::launch::async, &Journal::runBaseCopy, this, path_, name, gen_, base_.sourcePath,
                            base_.identity);
        asideKind_ = Aside::BaseCopy;
    } catch (const std::system_error&) {
        baseUncopied_ = true;
    }
}

// Copies the base file beside the journal `journal` (file number `name`): complete, synced and
// renamed into place, or not at all when the file is no longer the one noted (before or after
// the copy), or when letCopyGo() stops it, which it looks for before each read, write and sync.
// The base file is closed as soon as it is read.
int Journal::runBaseCopy(std::string journal, std::uint64_t name, std::uint32_t gen, std::string source,
                         FileIdentity identity) noexcept
{
    const std::string target = journal_files::snapshotPath(journal, gen);
    const std::string part = target + ".part";
    const auto stopped = [this] { return shared_.lock()->stopCopy; };
    int error = 0;
    bool done = false;
    try {
        do {
            if (!identity.exists || stopped())
                break;
            Fd in(file_calls::openExisting(source, file_calls::Access::Read));
            Status before, after;
            if (!in || file_calls::statusOf(in.get(), before) != 0 || !before.regular() ||
                before.size != identity.size || !(sameMetadata(identity, before) || identity.hasHash))
                break;
            Fd out(file_calls::createExclusive(part));
            if (!out) {
                error = errno;
                break;
            }
            const std::string head = fmt::snapshotHead(fmt::kRecordsSnapshot, identity.size);
            if ((error = file_calls::writeAll(calls_, out.get(), head.data(), head.size())) != 0)
                break;
            ContentHasher hasher;
            std::vector<char> buffer(1 << 20);
            std::uint64_t copied = 0;
            bool readFailed = false;
            bool halted = false;
            while (copied < identity.size) {
                if ((halted = stopped()))
                    break;
                const ssize_t n = file_calls::readAt(calls_, in.get(), buffer.data(),
                                                     std::min<std::uint64_t>(buffer.size(), identity.size - copied),
                                                     static_cast<off_t>(copied));
                if (n <= 0) {
                    readFailed = true;
                    break;
                }
                hasher.update(buffer.data(), static_cast<std::size_t>(n));
                if ((halted = stopped()))
                    break;
                if ((error = file_calls::writeAll(calls_, out.get(), buffer.data(), static_cast<std::size_t>(n))) != 0)
                    break;
                copied += static_cast<std::uint64_t>(n);
            }
            if (error != 0 || readFailed || halted || file_calls::statusOf(in.get(), after) != 0 ||
                !(identityOf(after) == identityOf(before)))
                break;
            in.reset();
            const std::uint64_t hash = hasher.finish();
            if (((identity.hasHash || !sameMetadata(identity, before)) && hash != identity.hash) || stopped())
                break;
            std::string tail(8, '\0');
            for (int i = 0; i < 8; ++i)
                tail[static_cast<std::size_t>(i)] = static_cast<char>(hash >> (8 * i));
            if ((error = completePart(calls_, out, tail, part, target)) != 0)
                break;
            done = true;
            if (stopped())
                break;  // its outcome counts for nothing now: no sync waited on
            // The folder's sync makes the journal's name durable too: its beginning goes first,
            // so that a power cut never leaves a journal whose name outlived its bytes.
            int journalFd = -1;
            {
                const Held held = shared_.lock();
                if (held->fd && held->name == name)
                    journalFd = file_calls::duplicate(held->fd.get());
            }
            if (journalFd >= 0) {
                // Failed, it fails every later sync of the journal (which then starts afresh);
                // and the folder waits, lest the journal's name outlive its bytes.
                if (const int err = file_calls::syncData(calls_, Fd(journalFd).get()); err != 0) {
                    const Held held = shared_.lock();
                    if (held->name == name)
                        held->syncError = err;
                    break;
                }
            }
            error = file_calls::syncFolder(calls_, file_calls::folderOf(journal));
        } while (false);
    } catch (...) {
        error = ENOMEM;
    }
    if (done)
        return error != 0 ? ioErrorForErrno(error, target) : 0;
    calls_.unlink(part.c_str());
    // Not copied, with or without an error of the system's: the file was no longer the one noted.
    return error != 0 ? ioErrorForErrno(error, target) : kNotCopied;
}

void Journal::compact(const ProductTable& table, int recordCount, std::string section)
{
    raisePending();
    if (busy())
        return;  // asked again later: wantsCompaction() stays true
    if (!shared_.lock()->fd)
        return;
    // Serialised here, so that the table may change as soon as this returns.
    std::string payload;
    fmt::appendTable(payload, table, recordCount);
    // The reader of the old journal and that of the new one (the snapshot's rows) must both
    // take every row from now on, whichever journal is left.
    rows_ = std::min<std::int64_t>(rows_, fmt::tableRows(table, recordCount));
    std::string snapshot = fmt::snapshot(fmt::kTableSnapshot, payload);

    const std::uint32_t gen = ++gen_;
    fmt::BaseFields fields;
    fields.ms = lastMs_;
    fields.currentFileName = currentFileName_;
    fields.noted = noted_;
    fields.kind = fmt::kSnapshotBase;
    fields.gen = gen;
    {
        const Held held = shared_.lock();
        held->compacting = true;
        held->tail.clear();
    }
    try {
        aside_ = std::async(std::launch::async, &Journal::runCompaction, this, path_, std::move(snapshot), gen,
                            fmt::frame(fmt::basePayload(fields)) + section);
        asideKind_ = Aside::Compaction;
    } catch (const std::system_error&) {
        // No thread to be had: tried again once the changes have doubled, as after a failure.
        const Held held = shared_.lock();
        held->compacting = false;
        held->tail.clear();
        compactionRetryAt_ = 2 * std::max(held->changeBytes, kMinCompaction);
    }
}

// Writes the snapshot, then a new journal of it and the changes made since compact(), and
// puts that in place of the old journal `journal`, whose snapshots then go.
int Journal::runCompaction(std::string journal, std::string snapshot, std::uint32_t gen, std::string base) noexcept
{
    const std::string target = journal_files::snapshotPath(journal, gen);
    const std::string part = target + ".part";
    const std::string fresh = journal + journal_files::kNewSuffix;
    Fd replaced;  // the old journal, where the new one was not renamed over it
    int error = 0;
    bool switched = false;
    try {
        do {
            Fd out(file_calls::createExclusive(part));
            if (!out) {
                error = errno;
                break;
            }
            if ((error = completePart(calls_, out, snapshot, part, target)) != 0)
                break;

            const std::string tail = shared_.lock()->tail;
            calls_.unlink(fresh.c_str());
            Fd made = makeLocked(fresh);
            if (!made) {
                error = errno;
                break;
            }
            const std::string bytes = fmt::journalHeader() + base + tail;
            if ((error = file_calls::writeAll(calls_, made.get(), bytes.data(), bytes.size())) != 0 ||
                (error = file_calls::syncData(calls_, made.get())) != 0)
                break;
            // Held to the switch: a change made meanwhile waits, and then goes to the new journal.
            const Held held = shared_.lock();
            const std::string more = held->tail.substr(tail.size());
            if (!more.empty() && ((error = file_calls::writeAll(calls_, made.get(), more.data(), more.size())) != 0 ||
                                  (error = file_calls::syncData(calls_, made.get())) != 0))
                break;
            if (calls_.rename(fresh.c_str(), journal.c_str()) != 0) {
                error = errno;
                // Where the system will not rename over a file held open (Windows, for one), the
                // next name of its line, its snapshot named after it first; the old journal, held
                // meanwhile, goes once the new one is in place (or at the next start, which
                // offers this one alone).
                const std::string named = journal_files::successorOf(journal);
                const std::string namedTarget = journal_files::snapshotPath(named, gen);
                if (calls_.rename(target.c_str(), namedTarget.c_str()) != 0)
                    break;
                if (calls_.rename(fresh.c_str(), named.c_str()) != 0) {
                    error = errno;
                    calls_.unlink(namedTarget.c_str());
                    break;
                }
                error = 0;
                replaced = std::move(held->fd);
                held->renamedTo = named;
            }
            held->fd = std::move(made);
            held->folderSynced = false;  // the new name is durable only once the folder is synced
            held->name = nextName();
            held->size = bytes.size() + more.size();
            held->changeBytes = held->tail.size();
            held->baseBytes = snapshot.size();
            held->syncError = 0;  // the new file, synced whole here
            held->compacting = false;
            held->tail.clear();
            switched = true;
        } while (false);
    } catch (...) {
        error = ENOMEM;
    }
    if (switched) {
        // Until the folder holds the new name for sure, the old journal and its base must stay.
        error = file_calls::syncFolder(calls_, file_calls::folderOf(journal));
        if (error == 0 && !replaced)
            journal_files::removeSideFiles(calls_, journal, gen);
        if (error == 0 && replaced && journal_files::removeJournalFiles(calls_, journal) == 0)
            replaced.reset();  // its lock goes once it is gone
        if (replaced) {
            const Held held = shared_.lock();
            held->replaced.path = journal;
            held->replaced.fd = std::move(replaced);
        }
    } else {
        const Held held = shared_.lock();
        held->compacting = false;
        held->tail.clear();
        calls_.unlink(part.c_str());
        calls_.unlink(fresh.c_str());
        if (error == 0)
            calls_.unlink(target.c_str());
    }
    return error != 0 ? ioErrorForErrno(error, journal) : 0;
}

}  // namespace core
