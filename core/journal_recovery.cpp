#include "journal_recovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "errors.h"
#include "io_errors.h"
#include "journal_files.h"
#include "journal_format.h"

namespace core {
namespace {

namespace fmt = journal_format;
using file_calls::Fd;
using file_calls::openRetrying;

const FileCalls& sys()
{
    return FileCalls::system();
}

// Opens this user's journal at `path` and takes its lock: empty when it is not a regular file
// of this user's, or a live writer holds it; `err` then has the layer's number.
Fd takeJournal(const std::string& path, int& err)
{
    int why = 0;
    Fd fd = file_calls::takeAbandoned(path, &why);
    if (!fd)
        err = why == EAGAIN ? io_error::AccessDenied : ioErrorForErrno(why, path);
    return fd;
}

// True when the base file is still the file noted (checked before and after reading it): the
// same metadata, or the same content hash when that was noted. Its content goes to `content`.
bool fileAsNoted(const std::string& path, const FileIdentity& noted, std::uint32_t version, std::string& content)
{
    if (!noted.exists)
        return false;
    const Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return false;
    struct stat before {}, after {};
    const bool sameFile = ::fstat(fd.get(), &before) == 0 && S_ISREG(before.st_mode) &&
                          static_cast<std::uint64_t>(before.st_size) == noted.size;
    const bool metadata = sameFile && sameMetadata(noted, before);
    if (!sameFile || !(metadata || noted.hasHash))
        return false;
    if (file_calls::readWhole(sys(), fd.get(), content, noted.size) != 0 || content.size() != noted.size)
        return false;
    if (noted.hasHash) {
        const auto hash = fmt::hashAs(version, content);
        if (hash ? *hash != noted.hash : !metadata)  // a hash that cannot be told: the metadata alone
            return false;
    }
    return ::fstat(fd.get(), &after) == 0 && identityOf(after) == identityOf(before);
}

// A complete snapshot's payload (of `version`): false when it is missing, not one, or damaged.
bool readSnapshot(const std::string& path, fmt::SnapshotKind kind, std::uint32_t version, std::string& payload)
{
    const Fd fd(openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return false;
    struct stat st {};
    std::string file;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        file_calls::readWhole(sys(), fd.get(), file, static_cast<std::uint64_t>(st.st_size)) != 0)
        return false;
    std::string_view view;
    if (!fmt::snapshotPayload(file, kind, version, view))
        return false;
    payload.assign(view);
    return true;
}

// The records and rows of a base without reading it whole: a file's records, a snapshot's
// count and rows.
fmt::Extent baseExtentOf(const std::string& journal, const fmt::BaseFrame& base)
{
    fmt::Extent extent;
    if (base.kind == fmt::kFileBase) {
        extent.recordCount = extent.rows = base.recordCount;
    } else if (base.kind == fmt::kTableBase) {
        extent.recordCount = base.recordCount;
        extent.rows = base.rows;
    } else if (base.kind == fmt::kSnapshotBase) {
        const Fd fd(openRetrying(journal_files::snapshotPath(journal, base.gen).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        std::string head(fmt::kSnapshotHead + 8, '\0');
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) == 0 &&
            file_calls::readAt(sys(), fd.get(), head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            fmt::snapshotHeadFits(head, fmt::kTableSnapshot, base.version, static_cast<std::uint64_t>(st.st_size))) {
            std::uint32_t count = 0, rows = 0;
            for (int i = 3; i >= 0; --i) {
                count = (count << 8) | static_cast<unsigned char>(head[fmt::kSnapshotHead + i]);
                rows = (rows << 8) | static_cast<unsigned char>(head[fmt::kSnapshotHead + 4 + i]);
            }
            extent.rows = rows;
            extent.recordCount = std::min<std::int64_t>(count, rows);
        }
    }
    return extent;
}

// What a journal's base is worth, judged alike for the listing and for recovery: Restorable,
// with the content of a file or snapshot base in `content`; NotRestorable when a file base
// changed and no whole copy of it is left; Broken when a snapshot base is missing or damaged
// (the changes are relative to a table that is gone). A copy or snapshot counts only when
// whole: its length, content hash and (a table's) every length in it.
JournalState baseState(const std::string& journal, const fmt::Scan& scan, std::string& content)
{
    const fmt::BaseFrame& base = scan.base;
    switch (base.kind) {
    case fmt::kEmptyBase:
    case fmt::kTableBase:  // checked whole by the scan
        return JournalState::Restorable;
    case fmt::kFileBase:
        if (readSnapshot(journal_files::snapshotPath(journal, base.gen), fmt::kRecordsSnapshot, scan.version, content) ||
            fileAsNoted(base.source, base.identity, scan.version, content))
            return JournalState::Restorable;
        return JournalState::NotRestorable;
    case fmt::kSnapshotBase: {
        std::uint32_t count = 0, rows = 0;
        if (readSnapshot(journal_files::snapshotPath(journal, base.gen), fmt::kTableSnapshot, scan.version, content) &&
            fmt::tableShape(content, count, rows))
            return JournalState::Restorable;
        return JournalState::Broken;
    }
    }
    return JournalState::Broken;
}

struct Read {
    std::string bytes;
    fmt::Scan scan;
};

Read readJournal(const std::string& path, int fd)
{
    Read r;
    if (file_calls::readWhole(sys(), fd, r.bytes, std::uint64_t{1} << 40) != 0)
        return r;
    r.scan = fmt::scan(r.bytes, [&](const fmt::BaseFrame& b) { return baseExtentOf(path, b); });
    return r;
}

}  // namespace

std::vector<JournalInfo> abandonedJournals(const std::string& folder)
{
    journal_files::removeLeftovers(sys(), folder);
    std::vector<JournalInfo> found;
    std::vector<std::string> names;
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir)
            return found;
        const std::string suffix = journal_files::kJournalSuffix;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name.size() > suffix.size() && journal_files::endsWith(name, suffix) && name[0] != '.')
                names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        const std::string path = file_calls::inFolder(folder, name);
        int err = 0;
        const Fd fd = takeJournal(path, err);
        if (!fd)
            continue;
        const Read read = readJournal(path, fd.get());
        JournalInfo info;
        info.path = path;
        info.tailCut = read.scan.tailCut;
        if (read.scan.journal) {
            info.currentFileName = read.scan.currentFileName;
            info.lastChangeMs = read.scan.lastMs;
            std::string content;
            info.state = baseState(path, read.scan, content);
        }
        found.push_back(std::move(info));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const JournalInfo& a, const JournalInfo& b) { return a.lastChangeMs > b.lastChangeMs; });
    return found;
}

Recovered recover(const std::string& path)
{
    int err = 0;
    const Fd fd = takeJournal(path, err);
    if (!fd)
        throw EInOutError(err);
    const Read read = readJournal(path, fd.get());
    const fmt::Scan& scan = read.scan;
    Recovered r;
    r.tailCut = scan.tailCut;
    if (!scan.journal)
        return r;
    r.currentFileName = scan.currentFileName;
    r.lastChangeMs = scan.lastMs;
    if (scan.base.kind == fmt::kFileBase) {
        r.sourcePath = scan.base.source;
        r.sourceIdentity = scan.base.identity;
    }
    if (scan.base.hasNote) {
        r.noted = scan.base.noted;
    } else if (!scan.currentFileName.empty()) {
        // The previous format noted only the base: what the file Save writes was is known when
        // that is the base, and its hash of another kind counts for nothing.
        const bool known = r.sourcePath == scan.currentFileName && r.sourceIdentity.exists;
        r.noted = {scan.currentFileName, r.sourceIdentity, !known};
        r.noted.identity.hasHash = false;
    }

    std::string content;
    const JournalState base = baseState(path, scan, content);
    if (base != JournalState::Restorable) {
        r.state = base;
        return r;
    }
    switch (scan.base.kind) {  // every table here was checked whole by baseState() or the scan
    case fmt::kEmptyBase:
        break;
    case fmt::kTableBase:
        fmt::loadTable(std::string_view(read.bytes).substr(scan.base.tableAt, scan.base.tableSize), r.table,
                       r.recordCount);
        break;
    case fmt::kFileBase:
        fmt::loadRecords(content, r.table, r.recordCount);
        // A saved file also holds the named rows typed below the records: the window's
        // RecordCount, noted in the base, does not count them.
        if (scan.base.recordCount < r.recordCount)
            r.recordCount = static_cast<int>(scan.base.recordCount);
        break;
    case fmt::kSnapshotBase:
        fmt::loadTable(content, r.table, r.recordCount);
        break;
    }
    // The rows judged as the scan judged them: against the base as the journal states it (a
    // snapshot's trailing empty rows included, which the table read leaves out).
    fmt::Extent extent = scan.baseExtent;
    extent.recordCount = r.recordCount;
    extent.rows = std::max<std::int64_t>({scan.baseExtent.rows, r.table.storedRows() - 1, r.recordCount});
    // The changes go through a document, as the window made them. A journal of the previous
    // versions holds no history: the window goes on with none, and with its table marked changed.
    fmt::Replay replay(r.table, r.recordCount);
    for (std::size_t i = 0; i < scan.changes.size(); ++i) {
        fmt::Change c;
        if (!fmt::parseChange(std::string_view(read.bytes).substr(scan.changes[i], scan.lengths[i]), extent, c)) {
            r.tailCut = true;
            break;
        }
        if (c.type == fmt::kSetFileName)
            r.currentFileName = std::string(c.fileName);
        if (!replay.apply(c)) {
            r.tailCut = true;  // a step that does not fit: what follows cannot be replayed either
            break;
        }
        // As the scan dates the journal: the history's section and the mark are no change.
        if (c.type != fmt::kHistory && c.type != fmt::kHistoryStep && c.type != fmt::kMark)
            r.lastChangeMs = c.ms;
    }
    int mark = 0;
    replay.finish(r.table, r.recordCount, r.history, mark);
    if (scan.version < 3)
        r.history = History::unknownClean();
    else
        r.changeMark = mark;
    r.state = JournalState::Restorable;
    return r;
}

void setAside(const std::string& path, const FileCalls& calls)
{
    const std::string target = path + journal_files::kBrokenSuffix;
    if (calls.rename(path.c_str(), target.c_str()) != 0)
        throw EInOutError(ioErrorForErrno(errno, path));
    // Its copies and snapshots are no use without it, and would lie in the folder for good.
    journal_files::removeSideFiles(calls, path, UINT32_MAX);
    (void)file_calls::syncFolder(calls, file_calls::folderOf(path));
}

void removeJournal(const std::string& path, const FileCalls& calls)
{
    if (const int err = journal_files::removeJournalFiles(calls, path); err != 0)
        throw EInOutError(ioErrorForErrno(err, path));
}

}  // namespace core
