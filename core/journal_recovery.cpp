#include "journal_recovery.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "content_hash.h"
#include "errors.h"
#include "io_errors.h"
#include "journal_files.h"
#include "journal_format.h"
#include "product_record.h"

namespace core {
namespace {

namespace fmt = journal_format;
using file_calls::Access;
using file_calls::Fd;
using file_calls::Status;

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

// A journal's bytes from its file of `size` bytes, for the scan: through a window of kWindow
// bytes, so that its small reads, frame after frame, take few calls; larger ones go straight
// to the file, never past its size. A read that fails throws.
class FileBytes {
public:
    static constexpr std::size_t kWindow = 1 << 16;

    FileBytes(const FileCalls& calls, int fd, std::uint64_t size) : calls_(calls), fd_(fd), size_(size) {}

    void operator()(std::uint64_t at, std::size_t size, std::string& out)
    {
        if (at >= size_)
            return;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - at));
        if (size >= kWindow) {
            const std::size_t mark = out.size();
            out.resize(mark + size);
            out.resize(mark + readAt(at, out.data() + mark, size));
            return;
        }
        if (at < windowAt_ || (at + size > windowAt_ + window_.size() && !windowEnds_)) {
            window_.resize(kWindow);
            window_.resize(readAt(at, window_.data(), kWindow));
            windowAt_ = at;
            windowEnds_ = window_.size() < kWindow;
        }
        const std::uint64_t from = at - windowAt_;
        if (from < window_.size())
            out.append(window_, static_cast<std::size_t>(from), size);
    }

private:
    std::size_t readAt(std::uint64_t at, char* into, std::size_t size) const
    {
        const ssize_t n = file_calls::readAt(calls_, fd_, into, size, static_cast<off_t>(at));
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "reading a journal");
        return static_cast<std::size_t>(n);
    }

    const FileCalls& calls_;
    int fd_;
    std::uint64_t size_;
    std::string window_;
    std::uint64_t windowAt_ = 0;
    bool windowEnds_ = false;  // the window reaches the file's end
};

// The content hash, as a journal of `version` notes it, of `size` bytes of `fd` from `at`,
// read a piece at a time so that none of them is held. False when the file ends before them;
// `hash` is empty where a version-1 hash cannot be computed. A read that fails throws.
bool hashOfPieces(const FileCalls& calls, int fd, std::uint64_t at, std::uint64_t size, std::uint32_t version,
                  std::optional<std::uint64_t>& hash)
{
    ContentHasher current;
    FormerContentHasher former;
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, fmt::kPiece)), '\0');
    for (std::uint64_t done = 0; done < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
        const ssize_t n = file_calls::readAt(calls, fd, piece.data(), want, static_cast<off_t>(at + done));
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "reading a journal's base");
        if (n == 0)
            return false;
        if (version >= fmt::kHashVersion)
            current.update(piece.data(), static_cast<std::size_t>(n));
        else
            former.update(piece.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    hash = version >= fmt::kHashVersion ? std::optional<std::uint64_t>(current.finish()) : former.finish();
    return true;
}

// True when the base file is still the file noted (checked before and after reading it): the
// same metadata, or the same content hash when that was noted, checked a piece at a time. When
// `keep`, its content goes to `content`.
bool fileAsNoted(const FileCalls& calls, const std::string& path, const FileIdentity& noted, std::uint32_t version,
                 bool keep, std::string& content)
{
    if (!noted.exists)
        return false;
    const Fd fd(file_calls::openExisting(path, Access::Read));
    if (!fd)
        return false;
    Status before, after;
    const bool sameFile = file_calls::statusOf(fd.get(), before) == 0 && before.regular() && before.size == noted.size;
    const bool metadata = sameFile && sameMetadata(noted, before);
    if (!sameFile || !(metadata || noted.hasHash))
        return false;
    // A hash that cannot be told: the metadata alone.
    const auto hashFits = [&](const std::optional<std::uint64_t>& hash) {
        return hash ? *hash == noted.hash : metadata;
    };
    std::optional<std::uint64_t> hash;
    if (noted.hasHash && !(hashOfPieces(calls, fd.get(), 0, noted.size, version, hash) && hashFits(hash)))
        return false;
    if (keep) {
        if (file_calls::readWhole(calls, fd.get(), content, noted.size) != 0 || content.size() != noted.size)
            return false;
        if (noted.hasHash && !hashFits(fmt::hashAs(version, content)))
            return false;
    }
    return file_calls::statusOf(fd.get(), after) == 0 && identityOf(after) == identityOf(before);
}

// A complete snapshot (of `version`) whose payload is `least` bytes at least: its head and
// length checked, then its content hash a piece at a time, before any of its payload is held;
// the payload then goes to `content` when `keep`. False when it is missing, not one, or damaged.
bool readSnapshot(const FileCalls& calls, const std::string& path, fmt::SnapshotKind kind, std::uint32_t version,
                  std::uint64_t least, bool keep, std::string& content)
{
    const Fd fd(file_calls::openExisting(path, Access::Read, file_calls::Links::NoFollow));
    if (!fd)
        return false;
    Status st;
    std::string head(fmt::kSnapshotHead, '\0');
    if (file_calls::statusOf(fd.get(), st) != 0 || !st.regular() || !st.mine ||
        file_calls::readAt(calls, fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        !fmt::snapshotHeadFits(head, kind, version, st.size))
        return false;
    const std::uint64_t size = st.size - fmt::kSnapshotHead - fmt::kSnapshotTail;
    unsigned char tail[fmt::kSnapshotTail] = {};
    std::optional<std::uint64_t> hash;
    if (size < least ||
        file_calls::readAt(calls, fd.get(), tail, sizeof tail, static_cast<off_t>(fmt::kSnapshotHead + size)) !=
            static_cast<ssize_t>(sizeof tail) ||
        !hashOfPieces(calls, fd.get(), fmt::kSnapshotHead, size, version, hash))
        return false;
    std::uint64_t noted = 0;
    for (int i = 7; i >= 0; --i)
        noted = (noted << 8) | tail[i];
    if (hash && *hash != noted)  // a length whose former hash is not known: its lengths are checked
        return false;
    if (!keep)
        return true;
    // Held now that its bytes are known to be the snapshot's, and checked whole again.
    std::string_view payload;
    if (file_calls::readWhole(calls, fd.get(), content, st.size) != 0 ||
        !fmt::snapshotPayload(content, kind, version, payload))
        return false;
    content.resize(fmt::kSnapshotHead + payload.size());
    content.erase(0, fmt::kSnapshotHead);
    return true;
}

// What a journal's base is worth, judged alike for the listing and for recovery: Restorable,
// with the content of a file or snapshot base in `content` when `keep`; NotRestorable when a
// file base changed and no whole copy of it is left; Broken when a snapshot base is missing or
// damaged (the changes are relative to a table that is gone), or the base claims more records
// than its file held. A copy or snapshot counts only when whole: its length, content hash and
// (a table's) every length in it. `extent` gets the rows the changes are judged against, as
// the base's own bytes, or those of the file or snapshot it names, bear them out: checked
// before any row is made of them.
JournalState judgeBase(const FileCalls& calls, const std::string& journal, const fmt::BaseFrame& base, bool keep,
                       std::string& content, fmt::Extent& extent)
{
    switch (base.kind) {
    case fmt::kEmptyBase:
        return JournalState::Restorable;
    case fmt::kTableBase:  // checked whole by the scan
        extent.recordCount = base.recordCount;
        extent.rows = base.rows;
        return JournalState::Restorable;
    case fmt::kFileBase: {
        // Its RecordCount counts records of the file (a save writes them all, and may write
        // named rows after them): one that claims more than the file it noted held is damage.
        const std::uint64_t least = static_cast<std::uint64_t>(base.recordCount) * TProduct::kSize;
        if (least > base.identity.size)
            return JournalState::Broken;
        extent.recordCount = extent.rows = base.recordCount;
        const std::string snapshot = journal_files::snapshotPath(journal, base.gen);
        if (readSnapshot(calls, snapshot, fmt::kRecordsSnapshot, base.version, least, keep, content) ||
            fileAsNoted(calls, base.source, base.identity, base.version, keep, content))
            return JournalState::Restorable;
        return JournalState::NotRestorable;
    }
    case fmt::kSnapshotBase: {
        std::uint32_t count = 0, rows = 0;
        const std::string snapshot = journal_files::snapshotPath(journal, base.gen);
        if (!readSnapshot(calls, snapshot, fmt::kTableSnapshot, base.version, 0, true, content) ||
            !fmt::tableShape(content, count, rows))
            return JournalState::Broken;
        extent.recordCount = count;
        extent.rows = rows;
        if (!keep)
            std::string().swap(content);
        return JournalState::Restorable;
    }
    }
    return JournalState::Broken;
}

struct Read {
    fmt::Scan scan;
    JournalState base = JournalState::Broken;  // what its base is worth
    std::string bytes;                         // for recovery: the journal up to its last whole frame
    std::string content;                       // for recovery: the base file's or snapshot's bytes
};

// Reads the journal at `path` (open as `fd`) a frame at a time and judges its base, keeping its
// bytes and its base's content when they are to be replayed (`replay`). A journal that cannot
// be read (memory runs out, a read fails) comes back as no journal: it is set aside as a damaged
// one is, and stands in front of no other.
Read readJournal(const FileCalls& calls, const std::string& path, int fd, bool replay)
{
    Read r;
    try {
        Status st;
        if (const int err = file_calls::statusOf(fd, st))
            throw std::system_error(err, std::generic_category(), "reading a journal");
        // What the file holds on disk: all its bytes but where it has holes (or the file system
        // packs them). Where they are all there, a frame is held before its checksum is known.
        const std::uint64_t size = st.size;
        const std::uint64_t onDisk = std::min(size, st.allocated);
        if (replay)
            r.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(onDisk, r.bytes.max_size())));
        FileBytes file(calls, fd, size);
        r.scan = fmt::scanFrom(
            [&](std::uint64_t at, std::size_t n, std::string& out) { file(at, n, out); },
            [&](const fmt::BaseFrame& b) {
                fmt::Extent extent;
                r.base = judgeBase(calls, path, b, replay, r.content, extent);
                return extent;
            },
            replay ? &r.bytes : nullptr, onDisk == size ? fmt::kMaxFrame : fmt::kPiece);
    } catch (const std::exception&) {
        r = Read();
    }
    return r;
}

}  // namespace

std::vector<JournalInfo> abandonedJournals(const std::string& folder, const FileCalls& calls)
{
    journal_files::removeLeftovers(calls, folder);
    std::vector<JournalInfo> found;
    std::vector<std::string> names;
    if (file_calls::listFolder(folder, names) != 0)
        return found;
    const std::string suffix = journal_files::kJournalSuffix;
    for (const std::string& name : names) {
        if (name.size() <= suffix.size() || !journal_files::endsWith(name, suffix) || name[0] == '.')
            continue;
        const std::string path = file_calls::inFolder(folder, name);
        int err = 0;
        const Fd fd = takeJournal(path, err);
        if (!fd)
            continue;
        const Read read = readJournal(calls, path, fd.get(), false);
        JournalInfo info;
        info.path = path;
        info.tailCut = read.scan.tailCut;
        if (read.scan.journal) {
            info.currentFileName = read.scan.currentFileName;
            info.lastChangeMs = read.scan.lastMs;
            info.state = read.base;
        }
        found.push_back(std::move(info));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const JournalInfo& a, const JournalInfo& b) { return a.lastChangeMs > b.lastChangeMs; });
    return found;
}

namespace {

// The journal at `path`, open as `fd` with its lock taken, replayed.
Recovered replayJournal(const FileCalls& calls, const std::string& path, int fd, const ReplayProgress& progress)
{
    const Read read = readJournal(calls, path, fd, true);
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

    const std::string& content = read.content;
    const JournalState base = read.base;
    if (base != JournalState::Restorable) {
        r.state = base;
        return r;
    }
    switch (scan.base.kind) {  // every table here was checked whole by judgeBase() or the scan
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
        if (progress && !progress(i, scan.changes.size())) {
            Recovered stopped;
            stopped.cancelled = true;
            return stopped;
        }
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

}  // namespace

Recovered recover(const std::string& path, const ReplayProgress& progress, const FileCalls& calls)
{
    int err = 0;
    const Fd fd = takeJournal(path, err);
    if (!fd)
        throw EInOutError(err);
    try {
        return replayJournal(calls, path, fd.get(), progress);
    } catch (const std::bad_alloc&) {
        // A table too large for the memory left: set aside as a journal that cannot be read,
        // rather than offered again at every start in front of the others.
        return Recovered();
    }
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
