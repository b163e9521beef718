#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "errors.h"
#include "file_calls.h"
#include "record_file.h"

namespace core {
namespace {

using file_calls::openRetrying;
using file_calls::stillNamed;

// ---- Hashing ----

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

inline std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

inline std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian machines only read files they wrote; the hash is local
}

inline std::uint64_t laneRound(std::uint64_t acc, std::uint64_t word)
{
    acc += word * kPrime2;
    acc = rotl(acc, 31);
    return acc * kPrime1;
}

inline std::uint64_t mergeLane(std::uint64_t acc, std::uint64_t lane)
{
    acc ^= laneRound(0, lane);
    return acc * kPrime1 + kPrime4;
}

// ---- CRC-32 of frames ----

constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();

std::uint32_t crc32(const char* data, std::size_t size)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = kCrcTable[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- The files' layout ----

constexpr char kJournalMagic[8] = {'S', 'N', 'E', 'D', 'J', 'R', 'N', 'L'};
constexpr char kSnapshotMagic[8] = {'S', 'N', 'E', 'D', 'S', 'N', 'A', 'P'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;          // magic, version, 0
constexpr std::size_t kFrameHead = 8;            // length, CRC-32
constexpr std::size_t kSnapshotHead = 24;        // magic, version, kind, payload length
constexpr std::size_t kSnapshotTail = 8;         // the payload's content hash
constexpr std::uint32_t kMaxFrame = 1u << 30;    // no text of a cell comes near
constexpr std::int64_t kRowSlack = 1 << 14;      // rows a change may lie past the table's end
constexpr std::uint64_t kMinCompaction = 4096;   // changes worth no snapshot under this
const std::string kJournalSuffix = ".journal";
const std::string kSnapshotSuffix = ".snapshot";

enum FrameType : unsigned char {
    kBase = 1,
    kSetCell = 2,
    kSetRow = 3,
    kAdd = 4,
    kRemove = 5,
    kSort = 6,
    kSetFileName = 7,
};

enum BaseKind : unsigned char {
    kEmptyBase = 0,
    kFileBase = 1,      // a file of records, copied to snapshot `gen` when that is complete
    kSnapshotBase = 2,  // snapshot `gen` of a whole table
    kTableBase = 3,     // a whole table, in the base frame itself
};

enum SnapshotKind : std::uint32_t {
    kRecordsSnapshot = 1,  // the bytes of a file of records
    kTableSnapshot = 2,    // rows and cells of a table
};

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void put64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void putText(std::string& out, std::string_view text)
{
    put32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

std::uint32_t get32(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

std::uint64_t get64(const char* p)
{
    return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

// Reads fields from a payload, every length checked against what is left.
class Fields {
public:
    explicit Fields(std::string_view bytes) : rest_(bytes) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return rest_.empty(); }

    std::uint8_t u8()
    {
        if (!need(1))
            return 0;
        const auto v = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return v;
    }
    std::uint32_t u32()
    {
        if (!need(4))
            return 0;
        const std::uint32_t v = get32(rest_.data());
        rest_.remove_prefix(4);
        return v;
    }
    std::uint64_t u64()
    {
        if (!need(8))
            return 0;
        const std::uint64_t v = get64(rest_.data());
        rest_.remove_prefix(8);
        return v;
    }
    std::string_view rest()
    {
        const std::string_view v = rest_;
        rest_ = {};
        return v;
    }
    std::string_view text()
    {
        const std::uint32_t n = u32();
        if (!need(n))
            return {};
        const std::string_view v = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return v;
    }

private:
    bool need(std::size_t n)
    {
        if (ok_ && rest_.size() >= n)
            return true;
        ok_ = false;
        return false;
    }
    std::string_view rest_;
    bool ok_ = true;
};

// The rows and cells of a table, as snapshots and table bases hold them: RecordCount, the
// rows that follow, and each row's five texts.
void putTable(std::string& out, const ProductTable& table, int recordCount)
{
    const int rows = std::max(recordCount, table.storedRows() - 1);
    put32(out, static_cast<std::uint32_t>(recordCount));
    put32(out, static_cast<std::uint32_t>(rows));
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < ProductTable::kColumns; ++c)
            putText(out, table.cell(c, r));
}

std::string frame(const std::string& payload)
{
    std::string out;
    out.reserve(kFrameHead + payload.size());
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, crc32(payload.data(), payload.size()));
    out += payload;
    return out;
}

std::string payloadHead(FrameType type, std::int64_t ms)
{
    std::string p;
    p.push_back(static_cast<char>(type));
    put64(p, static_cast<std::uint64_t>(ms));
    return p;
}

std::string journalHeader()
{
    std::string h(kJournalMagic, sizeof kJournalMagic);
    put32(h, kVersion);
    put32(h, 0);
    return h;
}

std::string snapshotHead(SnapshotKind kind, std::uint64_t payloadSize)
{
    std::string h(kSnapshotMagic, sizeof kSnapshotMagic);
    put32(h, kVersion);
    put32(h, kind);
    put64(h, payloadSize);
    return h;
}

std::string snapshotPath(const std::string& journal, std::uint32_t gen)
{
    return journal + "." + std::to_string(gen) + kSnapshotSuffix;
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- System calls ----

journal_seam::Write writeHook;
journal_seam::Sync syncHook;
journal_seam::Rename renameHook;

// 0, or the system's error; a write that takes nothing counts as a full disk.
int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = writeHook ? writeHook(fd, data, size) : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Only EINTR is asked again: after any other failure the pages may be gone.
int syncFd(int fd)
{
    for (;;) {
        const int r = syncHook ? syncHook(fd) : ::fdatasync(fd);
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

int renameFile(const std::string& from, const std::string& to)
{
    const int r = renameHook ? renameHook(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
    return r == 0 ? 0 : errno;
}

int syncFolder(const std::string& folder)
{
    const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = syncFd(fd);
    ::close(fd);
    return err;
}

int lockFile(int fd)
{
    return file_calls::lockFile(fd, false);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Makes the folder (and the folders on the way) owner-only where missing; refuses one that is
// a link or another user's.
void ensureFolder(const std::string& folder)
{
    if (folder.empty())
        throw EInOutError(io_error::FileNotFound);
    std::size_t at = folder[0] == '/' ? 1 : 0;
    for (;;) {
        const std::size_t slash = folder.find('/', at);
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && part != "/") {
            struct stat st {};
            if (::lstat(part.c_str(), &st) != 0) {
                if (errno != ENOENT)
                    throw EInOutError(ioErrorForErrno(errno, part));
                if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                    throw EInOutError(ioErrorForErrno(errno, part));
            }
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw EInOutError(ioErrorForErrno(errno, folder));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw EInOutError(io_error::AccessDenied);
}

std::string newJournalName()
{
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(nowMs())};
    static std::mutex mutex;
    std::lock_guard<std::mutex> hold(mutex);
    char name[64];
    std::snprintf(name, sizeof name, "%d-%016llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(random()));
    return name + kJournalSuffix;
}

bool sameMetadata(const FileIdentity& noted, const struct stat& st)
{
    return noted.exists && noted.size == static_cast<std::uint64_t>(st.st_size) &&
           noted.mtimeNs == static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec &&
           noted.inode == static_cast<std::uint64_t>(st.st_ino) && noted.device == static_cast<std::uint64_t>(st.st_dev);
}

FileIdentity identityOf(const struct stat& st)
{
    FileIdentity id;
    id.exists = true;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    return id;
}

// Reads the whole open file into `out`, at most `limit` bytes (more is an error): 0 or errno.
int readWhole(int fd, std::string& out, std::uint64_t limit)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return EFBIG;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return 0;
}

// Hashes the open file through: 0 or errno.
int hashFile(int fd, std::uint64_t& hash)
{
    ContentHasher hasher;
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    hash = hasher.finish();
    return 0;
}

// True when the base file is still the file noted (checked before and after reading it): the
// same metadata, or the same content hash when that was noted. Its content goes to `content`
// unless that is null; then it is read only to hash it.
bool fileAsNoted(const std::string& path, const FileIdentity& noted, std::string* content)
{
    if (!noted.exists)
        return false;
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat before {}, after {};
    bool ok = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) &&
              static_cast<std::uint64_t>(before.st_size) == noted.size &&
              (sameMetadata(noted, before) || noted.hasHash);
    std::uint64_t hash = 0;
    if (ok && content) {
        ok = readWhole(fd, *content, noted.size) == 0 && content->size() == noted.size;
        hash = ok && noted.hasHash ? contentHash(content->data(), content->size()) : 0;
    } else if (ok && noted.hasHash) {
        ok = hashFile(fd, hash) == 0;
    }
    ok = ok && (!noted.hasHash || hash == noted.hash) && ::fstat(fd, &after) == 0 &&
         identityOf(after) == identityOf(before);
    ::close(fd);
    return ok;
}

// A complete snapshot's payload: false when it is missing, not one, or damaged.
bool readSnapshot(const std::string& path, SnapshotKind kind, std::string& payload, bool checkHash)
{
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              static_cast<std::uint64_t>(st.st_size) >= kSnapshotHead + kSnapshotTail;
    std::string head(kSnapshotHead, '\0');
    ok = ok && ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         head.compare(0, 8, kSnapshotMagic, 8) == 0 && get32(head.data() + 8) == kVersion &&
         get32(head.data() + 12) == kind &&
         get64(head.data() + 16) == static_cast<std::uint64_t>(st.st_size) - kSnapshotHead - kSnapshotTail;
    if (ok && checkHash) {
        ok = readWhole(fd, payload, static_cast<std::uint64_t>(st.st_size)) == 0 &&
             payload.size() == static_cast<std::uint64_t>(st.st_size);
        if (ok) {
            const std::uint64_t noted = get64(payload.data() + payload.size() - kSnapshotTail);
            payload.resize(payload.size() - kSnapshotTail);
            payload.erase(0, kSnapshotHead);
            ok = contentHash(payload.data(), payload.size()) == noted;
        }
    }
    ::close(fd);
    return ok;
}

// ---- Reading a journal ----

struct BaseFrame {
    std::string currentFileName;
    BaseKind kind = kEmptyBase;
    std::string source;
    FileIdentity identity;
    std::int64_t recordCount = 0;
    std::int64_t rows = 0;  // of a table base
    std::uint32_t gen = 0;
    std::string_view table;  // a table base's rows and cells, while parsing
    std::size_t tableAt = 0;  // where they are in the journal's bytes
    std::size_t tableSize = 0;
};

// True when `payload` is a whole table as putTable() writes it, every length in it checked;
// gives its RecordCount and rows.
bool tableShape(std::string_view payload, std::uint32_t& count, std::uint32_t& rows)
{
    Fields f(payload);
    count = f.u32();
    rows = f.u32();
    // Every row takes five lengths at least: a count of rows the bytes cannot hold is refused
    // before anything is made of it.
    if (!f.ok() || count > rows || rows > INT_MAX - 1 || rows > payload.size() / 20)
        return false;
    for (std::uint64_t cells = std::uint64_t{rows} * ProductTable::kColumns; cells > 0; --cells) {
        f.text();
        if (!f.ok())
            return false;
    }
    return f.atEnd();
}

bool parseBase(Fields& f, BaseFrame& base)
{
    base.currentFileName = std::string(f.text());
    base.kind = static_cast<BaseKind>(f.u8());
    if (base.kind == kFileBase) {
        base.source = std::string(f.text());
        FileIdentity& id = base.identity;
        id.exists = f.u8() != 0;
        id.size = f.u64();
        id.mtimeNs = static_cast<std::int64_t>(f.u64());
        id.inode = f.u64();
        id.device = f.u64();
        id.hasHash = f.u8() != 0;
        id.hash = f.u64();
        base.recordCount = f.u32();
        base.gen = f.u32();
    } else if (base.kind == kSnapshotBase) {
        base.gen = f.u32();
    } else if (base.kind == kTableBase) {
        base.table = f.rest();
        std::uint32_t count = 0, rows = 0;
        if (!tableShape(base.table, count, rows))
            return false;
        base.recordCount = count;
        base.rows = rows;
    } else if (base.kind != kEmptyBase) {
        return false;
    }
    return f.ok() && f.atEnd() && base.recordCount <= INT_MAX;
}

// One change, checked; rows in the table's range (kRowSlack past its end at most).
struct Change {
    FrameType type{};
    std::int64_t ms = 0;
    int column = 0;
    int row = 0;
    ProductTextViews texts;
    FirstLetterOrder order = FirstLetterOrder::Ascending;
    std::string_view fileName;
};

// Keeps what a scan needs to judge a change's rows without the table.
struct Extent {
    std::int64_t recordCount = 0;
    std::int64_t rows = 0;  // the last row ever written, at least
    bool fits(std::int64_t row) const { return row >= 1 && row <= std::max(rows, recordCount) + kRowSlack; }
};

bool parseChange(std::string_view payload, Extent& extent, Change& c)
{
    Fields f(payload);
    c.type = static_cast<FrameType>(f.u8());
    c.ms = static_cast<std::int64_t>(f.u64());
    switch (c.type) {
    case kSetCell:
        c.column = f.u8();
        c.row = static_cast<int>(f.u32() & 0x7FFFFFFF);
        c.texts[0] = f.text();
        if (c.column >= ProductTable::kColumns || !extent.fits(c.row))
            return false;
        extent.rows = std::max<std::int64_t>(extent.rows, c.row);
        break;
    case kSetRow:
    case kAdd:
        if (c.type == kSetRow)
            c.row = static_cast<int>(f.u32() & 0x7FFFFFFF);
        for (auto& t : c.texts)
            t = f.text();
        if (c.type == kAdd) {
            if (extent.recordCount >= INT_MAX)
                return false;
            c.row = static_cast<int>(++extent.recordCount);
        } else if (!extent.fits(c.row)) {
            return false;
        }
        extent.rows = std::max<std::int64_t>(extent.rows, c.row);
        break;
    case kRemove:
        c.row = static_cast<int>(f.u32() & 0x7FFFFFFF);
        if (c.row < 1 || c.row > extent.recordCount)
            return false;
        --extent.recordCount;
        break;
    case kSort: {
        const auto order = f.u8();
        if (order > 1)
            return false;
        c.order = order == 0 ? FirstLetterOrder::Descending : FirstLetterOrder::Ascending;
        break;
    }
    case kSetFileName:
        c.fileName = f.text();
        break;
    default:
        return false;
    }
    return f.ok() && f.atEnd();
}

struct Scan {
    bool journal = false;  // the header and the base frame are whole
    bool tailCut = false;
    BaseFrame base;
    Extent baseExtent;  // the rows of the base that the changes were judged against
    std::int64_t baseMs = 0;
    std::string bytes;                   // the file
    std::vector<std::size_t> changes;    // offsets of the whole change frames' payloads
    std::vector<std::uint32_t> lengths;  // and their lengths
    std::string currentFileName;
    std::int64_t lastMs = 0;
};

// The frames of the journal open as `fd`, up to the first one damaged. `baseRows` tells
// the rows of the base (for the range of rows a change may take), when known.
Scan scanJournal(int fd, const std::function<Extent(const BaseFrame&)>& baseExtent)
{
    Scan scan;
    if (readWhole(fd, scan.bytes, std::uint64_t{1} << 40) != 0)
        return scan;
    const std::string& b = scan.bytes;
    if (b.size() < kHeaderSize || b.compare(0, 8, kJournalMagic, 8) != 0 || get32(b.data() + 8) != kVersion ||
        get32(b.data() + 12) != 0)
        return scan;
    std::size_t at = kHeaderSize;
    bool first = true;
    Extent extent;
    while (at < b.size()) {
        if (b.size() - at < kFrameHead) {
            scan.tailCut = true;
            break;
        }
        const std::uint32_t length = get32(b.data() + at);
        const std::uint32_t crc = get32(b.data() + at + 4);
        const std::size_t payloadAt = at + kFrameHead;
        if (length < 9 || length > kMaxFrame || length > b.size() - payloadAt ||
            crc32(b.data() + payloadAt, length) != crc) {
            scan.tailCut = true;
            break;
        }
        const std::string_view payload(b.data() + payloadAt, length);
        const auto type = static_cast<unsigned char>(payload[0]);
        const auto ms = static_cast<std::int64_t>(get64(payload.data() + 1));
        if (first) {
            Fields f(payload.substr(9));
            if (type != kBase || !parseBase(f, scan.base))
                return scan;  // no journal without its base
            if (scan.base.kind == kTableBase) {
                scan.base.tableAt = static_cast<std::size_t>(scan.base.table.data() - b.data());
                scan.base.tableSize = scan.base.table.size();
                scan.base.table = {};  // the bytes may move with the scan
            }
            scan.journal = true;
            scan.baseMs = ms;
            scan.currentFileName = scan.base.currentFileName;
            scan.lastMs = ms;
            extent = baseExtent(scan.base);
            scan.baseExtent = extent;
            first = false;
        } else {
            Change c;
            if (!parseChange(payload, extent, c)) {
                scan.tailCut = true;
                break;
            }
            if (c.type == kSetFileName)
                scan.currentFileName = std::string(c.fileName);
            scan.lastMs = c.ms;
            scan.changes.push_back(payloadAt);
            scan.lengths.push_back(length);
        }
        at = payloadAt + length;
    }
    return scan;
}

// Opens this user's journal at `path` and takes its lock: -1 when it is not a regular file
// of this user's, or a live writer holds it.
int takeJournal(const std::string& path, int& err)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        err = ioErrorForErrno(errno, path);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        err = io_error::AccessDenied;
        return -1;
    }
    const int fd = openRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        err = ioErrorForErrno(errno, path);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_uid != ::geteuid() || lockFile(fd) != 0 || !stillNamed(fd, path)) {
        ::close(fd);
        err = io_error::AccessDenied;
        return -1;
    }
    return fd;
}

// The records and rows of a base without reading it whole: a file's records, a snapshot's
// count and rows.
Extent baseExtentOf(const std::string& journal, const BaseFrame& base)
{
    Extent extent;
    if (base.kind == kFileBase) {
        extent.recordCount = extent.rows = base.recordCount;
    } else if (base.kind == kTableBase) {
        extent.recordCount = base.recordCount;
        extent.rows = base.rows;
    } else if (base.kind == kSnapshotBase) {
        const int fd = openRetrying(snapshotPath(journal, base.gen).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        char head[8];
        if (fd >= 0 && ::pread(fd, head, 8, kSnapshotHead) == 8) {
            extent.rows = get32(head + 4);
            extent.recordCount = std::min<std::int64_t>(get32(head), extent.rows);
        }
        if (fd >= 0)
            ::close(fd);
    }
    return extent;
}

// What a journal's base is worth, judged alike for the listing and for recovery: Restorable,
// with the content of a file or snapshot base in `content` (when not null); NotRestorable
// when a file base changed and no whole copy of it is left; Broken when a snapshot base is
// missing or damaged (the changes are relative to a table that is gone). A copy or snapshot
// counts only when whole: its length, content hash and (a table's) every length in it.
JournalState baseState(const std::string& journal, const BaseFrame& base, std::string* content)
{
    std::string read;
    std::string& bytes = content ? *content : read;
    switch (base.kind) {
    case kEmptyBase:
    case kTableBase:  // checked whole by the scan
        return JournalState::Restorable;
    case kFileBase:
        if (readSnapshot(snapshotPath(journal, base.gen), kRecordsSnapshot, bytes, true) ||
            fileAsNoted(base.source, base.identity, content))
            return JournalState::Restorable;
        return JournalState::NotRestorable;
    case kSnapshotBase: {
        std::uint32_t count = 0, rows = 0;
        if (readSnapshot(snapshotPath(journal, base.gen), kTableSnapshot, bytes, true) && tableShape(bytes, count, rows))
            return JournalState::Restorable;
        return JournalState::Broken;
    }
    }
    return JournalState::Broken;
}

void loadRecords(const std::string& content, ProductTable& table, int& recordCount)
{
    const std::uint64_t count = recordCountForSize(content.size());
    table.reserveRows(static_cast<int>(count) + 1);
    TProduct record;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::memcpy(record.bytes.data(), content.data() + i * TProduct::kSize, TProduct::kSize);
        const ProductTextViews texts = decodeProductViews(record);
        for (int c = 0; c < ProductTable::kColumns; ++c)
            table.setCell(c, static_cast<int>(i + 1), texts[static_cast<std::size_t>(c)]);
    }
    recordCount = static_cast<int>(count);
}

bool loadTable(std::string_view payload, ProductTable& table, int& recordCount)
{
    Fields f(payload);
    const std::uint32_t count = f.u32();
    const std::uint32_t rows = f.u32();
    if (!f.ok() || count > rows || rows > INT_MAX - 1 || rows > payload.size() / 20)
        return false;
    table.reserveRows(static_cast<int>(rows) + 1);
    for (std::uint32_t r = 1; r <= rows; ++r)
        for (int c = 0; c < ProductTable::kColumns; ++c) {
            const std::string_view text = f.text();
            if (!f.ok())
                return false;
            if (!text.empty())
                table.setCell(c, static_cast<int>(r), text);
        }
    recordCount = static_cast<int>(count);
    return f.atEnd();
}

void applyChange(const Change& c, ProductTable& table, int& recordCount)
{
    switch (c.type) {
    case kSetCell:
        table.setCell(c.column, c.row, c.texts[0]);
        break;
    case kAdd:
        ++recordCount;
        [[fallthrough]];
    case kSetRow:
        for (int col = 0; col < ProductTable::kColumns; ++col)
            table.setCell(col, c.row, c.texts[static_cast<std::size_t>(col)]);
        break;
    case kRemove:
        table.clearRow(c.row);
        table.moveRowsUp(c.row, recordCount);
        table.clearRow(recordCount);
        --recordCount;
        break;
    case kSort:
        sortByFirstLetter(table, recordCount, c.order);
        break;
    default:
        break;
    }
}

// Snapshot files of a journal (".<gen>.snapshot") numbered below `below`, and leftovers of
// writing aside (".part", ".new").
void removeSideFiles(const std::string& journal, std::uint32_t below)
{
    const std::string folder = folderOf(journal);
    const std::string prefix = nameOf(journal) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        if (rest == "new" || endsWith(rest, ".part")) {
            doomed.push_back(name);
        } else if (endsWith(rest, kSnapshotSuffix)) {
            const std::string number = rest.substr(0, rest.size() - kSnapshotSuffix.size());
            char* end = nullptr;
            const unsigned long gen = std::strtoul(number.c_str(), &end, 10);
            if (!number.empty() && *end == '\0' && gen < below)
                doomed.push_back(name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : doomed)
        ::unlink((folder + "/" + name).c_str());
}

}  // namespace

// ---- Hashing ----

ContentHasher::ContentHasher()
    : lane_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}
{}

void ContentHasher::stripe(const unsigned char* p)
{
    lane_[0] = laneRound(lane_[0], load64(p));
    lane_[1] = laneRound(lane_[1], load64(p + 8));
    lane_[2] = laneRound(lane_[2], load64(p + 16));
    lane_[3] = laneRound(lane_[3], load64(p + 24));
}

void ContentHasher::update(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += size;
    if (pendingSize_ > 0) {
        const std::size_t take = std::min(size, sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, p, take);
        pendingSize_ += take;
        p += take;
        size -= take;
        if (pendingSize_ < sizeof pending_)
            return;
        stripe(pending_);
        pendingSize_ = 0;
    }
    // The four lanes are independent, so the processor works on them side by side.
    std::uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
    while (size >= 32) {
        a = laneRound(a, load64(p));
        b = laneRound(b, load64(p + 8));
        c = laneRound(c, load64(p + 16));
        d = laneRound(d, load64(p + 24));
        p += 32;
        size -= 32;
    }
    lane_[0] = a, lane_[1] = b, lane_[2] = c, lane_[3] = d;
    if (size > 0) {
        std::memcpy(pending_, p, size);
        pendingSize_ = size;
    }
}

std::uint64_t ContentHasher::finish() const
{
    std::uint64_t h;
    if (total_ >= 32) {
        h = rotl(lane_[0], 1) + rotl(lane_[1], 7) + rotl(lane_[2], 12) + rotl(lane_[3], 18);
        for (const std::uint64_t lane : lane_)
            h = mergeLane(h, lane);
    } else {
        h = kPrime5;
    }
    h += total_;
    std::size_t i = 0;
    for (; i + 8 <= pendingSize_; i += 8) {
        h ^= laneRound(0, load64(pending_ + i));
        h = rotl(h, 27) * kPrime1 + kPrime4;
    }
    for (; i < pendingSize_; ++i) {
        h ^= pending_[i] * kPrime5;
        h = rotl(h, 11) * kPrime1;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::uint64_t contentHash(const void* data, std::size_t size)
{
    ContentHasher hasher;
    hasher.update(data, size);
    return hasher.finish();
}

FileIdentity identify(const std::string& path, bool withHash)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    FileIdentity id = identityOf(st);
    if (withHash) {
        const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            throw EInOutError(ioErrorForErrno(errno, path));
        struct stat after {};
        const int err = hashFile(fd, id.hash);
        const bool same = err == 0 && ::fstat(fd, &after) == 0 && identityOf(after) == identityOf(st);
        ::close(fd);
        if (err != 0)
            throw EInOutError(ioErrorForErrno(err, path));
        id.hasHash = same;  // changed while read: its hash is not known
    }
    return id;
}

bool unchangedSince(const FileIdentity& noted, const std::string& path)
{
    if (!noted.exists)
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (sameMetadata(noted, st))
        return true;
    if (!noted.hasHash || static_cast<std::uint64_t>(st.st_size) != noted.size)
        return false;
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::uint64_t hash = 0;
    const bool ok = hashFile(fd, hash) == 0 && hash == noted.hash;
    ::close(fd);
    return ok;
}

std::string journalFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/snedar";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state/snedar";
}

// ---- The journal ----

Journal::Journal(std::string folder) : folder_(std::move(folder)) {}

Journal::~Journal()
{
    join();
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
}

void Journal::join() noexcept
{
    if (aside_.joinable())
        aside_.join();
}

void Journal::raisePending()
{
    if (!asideDone_.load(std::memory_order_acquire))
        return;
    join();
    if (asideError_ != 0) {
        const int code = std::exchange(asideError_, 0);
        throw EInOutError(code);
    }
}

void Journal::wait()
{
    join();
    raisePending();
}

bool Journal::busy() const
{
    return !asideDone_.load(std::memory_order_acquire);
}

void Journal::discard()
{
    join();
    asideError_ = 0;
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ >= 0) {
        removeSideFiles(path_, UINT32_MAX);
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }
    path_.clear();
    size_ = 0;
    changeBytes_ = 0;
    compacting_ = false;
    tail_.clear();
    baseIsSnapshot_ = false;
    baseBytes_ = !tableBase_.empty()         ? tableBase_.size()
                 : base_.sourcePath.empty() ? 0
                                            : static_cast<std::uint64_t>(base_.recordCount) * TProduct::kSize;
    currentFileName_ = base_.currentFileName;
    recordCount_ = base_.recordCount;
    rows_ = baseRows_;
    lastMs_ = baseMs_;
}

void Journal::restart(const JournalBase& base)
{
    join();
    base_ = base;
    tableBase_.clear();
    tableBase_.shrink_to_fit();
    baseMs_ = 0;
    baseRows_ = base.sourcePath.empty() ? 0 : base.recordCount;
    discard();
}

void Journal::restartWithTable(const ProductTable& table, int recordCount, std::string_view currentFileName)
{
    if (recordCount < 0 || recordCount >= INT_MAX)
        throw EListError(recordCount);
    restart(JournalBase{std::string(currentFileName), {}, {}, recordCount});
    // Header and base frame in one buffer; the frame's length and checksum go in last.
    baseMs_ = nowMs();
    std::string bytes = journalHeader();
    bytes.append(kFrameHead, '\0');
    bytes += payloadHead(kBase, baseMs_);
    putText(bytes, currentFileName);
    bytes.push_back(static_cast<char>(kTableBase));
    putTable(bytes, table, recordCount);
    const std::size_t payloadAt = kHeaderSize + kFrameHead;
    const std::size_t length = bytes.size() - payloadAt;
    if (length > kMaxFrame)
        throw EInOutError(ioErrorForErrno(EFBIG, folder_));  // more than a reader takes in
    std::string head;
    put32(head, static_cast<std::uint32_t>(length));
    put32(head, crc32(bytes.data() + payloadAt, length));
    bytes.replace(kHeaderSize, kFrameHead, head);
    tableBase_ = std::move(bytes);
    baseRows_ = std::max(recordCount, table.storedRows() - 1);  // as putTable() wrote them
    discard();  // takes the table's base as the one to begin again on
    std::lock_guard<std::mutex> hold(mutex_);
    begin({});
}

std::string Journal::baseFrame() const
{
    std::string p = payloadHead(kBase, baseMs_);
    putText(p, base_.currentFileName);
    if (base_.sourcePath.empty()) {
        p.push_back(static_cast<char>(kEmptyBase));
    } else {
        p.push_back(static_cast<char>(kFileBase));
        putText(p, base_.sourcePath);
        const FileIdentity& id = base_.identity;
        p.push_back(static_cast<char>(id.exists));
        put64(p, id.size);
        put64(p, static_cast<std::uint64_t>(id.mtimeNs));
        put64(p, id.inode);
        put64(p, id.device);
        p.push_back(static_cast<char>(id.hasHash));
        put64(p, id.hash);
        put32(p, static_cast<std::uint32_t>(base_.recordCount));
        put32(p, gen_);
    }
    return frame(p);
}

// The first change (or restartWithTable()) makes the journal: header, base and the change in
// one write.
void Journal::begin(std::string_view change)
{
    ensureFolder(folder_);
    const std::string path = folder_ + "/" + newJournalName();
    // Made and locked under a name no one lists, then renamed: a journal is never seen
    // unlocked, and so never taken for a gone window's, even while it is made.
    const std::string making = path + ".new";
    const int fd = openRetrying(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, path));
    // The journal's beginning: its header and base, then the change.
    std::string joined;
    std::string_view bytes = tableBase_;
    if (tableBase_.empty()) {
        ++gen_;  // the number of the base's copy
        joined = journalHeader() + baseFrame();
    } else if (!change.empty()) {
        joined = tableBase_;
    }
    if (!joined.empty()) {
        joined += change;
        bytes = joined;
    }
    int err = lockFile(fd);
    if (err == 0)
        err = writeAll(fd, bytes.data(), bytes.size());
    if (err == 0)
        err = renameFile(making, path);
    if (err != 0) {
        ::unlink(making.c_str());
        ::close(fd);
        throw EInOutError(ioErrorForErrno(err, path));
    }
    fd_ = fd;
    path_ = path;
    size_ = bytes.size();
    changeBytes_ = change.size();
    folderSynced_ = false;
    ++name_;
    if (!base_.sourcePath.empty())
        startBaseCopy();
}

void Journal::append(std::string change)
{
    raisePending();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (fd_ < 0) {
            begin(change);
            return;
        }
        const int err = writeAll(fd_, change.data(), change.size());
        if (err != 0) {
            // A torn frame would hide every later one: the file goes back to its last whole frame.
            if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) {
                // Nothing more to do: the reader cuts the torn frame.
            }
            throw EInOutError(ioErrorForErrno(err, path_));
        }
        size_ += change.size();
        changeBytes_ += change.size();
        if (compacting_)
            tail_ += change;
    }
}

// A row the reader takes: from 1 to kRowSlack past the last row it knows of.
void Journal::checkRow(int row) const
{
    if (row < 1 || row > std::max<std::int64_t>(rows_, recordCount_) + kRowSlack)
        throw EListError(row);
}

void Journal::setCell(int column, int row, std::string_view text)
{
    if (column < 0 || column >= ProductTable::kColumns)
        throw EListError(column);
    checkRow(row);
    const std::int64_t ms = nowMs();
    std::string p = payloadHead(kSetCell, ms);
    p.push_back(static_cast<char>(column));
    put32(p, static_cast<std::uint32_t>(row));
    putText(p, text);
    append(frame(p));
    rows_ = std::max<std::int64_t>(rows_, row);
    lastMs_ = ms;
}

void Journal::setRow(int row, const ProductTextViews& texts)
{
    checkRow(row);
    const std::int64_t ms = nowMs();
    std::string p = payloadHead(kSetRow, ms);
    put32(p, static_cast<std::uint32_t>(row));
    for (const auto& t : texts)
        putText(p, t);
    append(frame(p));
    rows_ = std::max<std::int64_t>(rows_, row);
    lastMs_ = ms;
}

void Journal::add(const ProductTextViews& texts)
{
    const std::int64_t ms = nowMs();
    std::string p = payloadHead(kAdd, ms);
    for (const auto& t : texts)
        putText(p, t);
    append(frame(p));
    ++recordCount_;
    rows_ = std::max<std::int64_t>(rows_, recordCount_);
    lastMs_ = ms;
}

void Journal::remove(int row)
{
    if (row < 1 || row > recordCount_)
        throw EListError(row);
    const std::int64_t ms = nowMs();
    std::string p = payloadHead(kRemove, ms);
    put32(p, static_cast<std::uint32_t>(row));
    append(frame(p));
    --recordCount_;
    lastMs_ = ms;
}

void Journal::sort(FirstLetterOrder order)
{
    const std::int64_t ms = nowMs();
    std::string p = payloadHead(kSort, ms);
    p.push_back(order == FirstLetterOrder::Descending ? 0 : 1);
    append(frame(p));
    lastMs_ = ms;
}

void Journal::setFileName(std::string_view path)
{
    const std::int64_t ms = nowMs();
    std::string p = payloadHead(kSetFileName, ms);
    putText(p, path);
    append(frame(p));
    currentFileName_ = std::string(path);
    lastMs_ = ms;
}

void Journal::sync()
{
    raisePending();
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ < 0)
        return;
    int err = syncFd(fd_);
    if (err == 0 && !folderSynced_) {
        err = syncFolder(folder_);
        folderSynced_ = err == 0;
    }
    if (err != 0)
        throw EInOutError(ioErrorForErrno(err, path_));
}

int Journal::syncHandle(std::string& folder, std::uint64_t& name)
{
    raisePending();
    std::lock_guard<std::mutex> hold(mutex_);
    folder.clear();
    name = name_;
    if (fd_ < 0)
        return -1;
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, path_));
    if (!folderSynced_)
        folder = folder_;
    return fd;
}

void Journal::folderSynced(std::uint64_t name)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (name == name_)
        folderSynced_ = true;  // else the file was switched since: its new name is not yet durable
}

int Journal::syncDescriptor(int fd, const std::string& folder)
{
    int err = syncFd(fd);
    ::close(fd);
    if (err == 0 && !folder.empty())
        err = syncFolder(folder);
    return err;
}

bool Journal::wantsCompaction() const
{
    if (busy())
        return false;
    std::lock_guard<std::mutex> hold(mutex_);
    return fd_ >= 0 && changeBytes_ > std::max(baseBytes_, kMinCompaction);
}

void Journal::startBaseCopy()
{
    asideDone_.store(false, std::memory_order_release);
    aside_ = std::thread(&Journal::runBaseCopy, this, path_, gen_, base_.sourcePath, base_.identity);
}

// Copies the base file beside the journal: complete, synced and renamed into place, or not
// at all when the file is no longer the one noted (before or after the copy).
void Journal::runBaseCopy(std::string journal, std::uint32_t gen, std::string source, FileIdentity identity) noexcept
{
    const std::string target = snapshotPath(journal, gen);
    const std::string part = target + ".part";
    int error = 0;
    int in = -1, out = -1;
    bool done = false;
    do {
        if (!identity.exists)
            break;
        in = openRetrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat before {}, after {};
        if (in < 0 || ::fstat(in, &before) != 0 || !S_ISREG(before.st_mode) ||
            static_cast<std::uint64_t>(before.st_size) != identity.size ||
            !(sameMetadata(identity, before) || identity.hasHash))
            break;
        out = openRetrying(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            error = errno;
            break;
        }
        const std::string head = snapshotHead(kRecordsSnapshot, identity.size);
        if ((error = writeAll(out, head.data(), head.size())) != 0)
            break;
        ContentHasher hasher;
        std::vector<char> buffer(1 << 20);
        std::uint64_t copied = 0;
        bool readFailed = false;
        while (copied < identity.size) {
            const ssize_t n = ::pread(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), identity.size - copied),
                                      static_cast<off_t>(copied));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                readFailed = true;
                break;
            }
            hasher.update(buffer.data(), static_cast<std::size_t>(n));
            if ((error = writeAll(out, buffer.data(), static_cast<std::size_t>(n))) != 0)
                break;
            copied += static_cast<std::uint64_t>(n);
        }
        if (error != 0 || readFailed || ::fstat(in, &after) != 0 || !(identityOf(after) == identityOf(before)))
            break;
        const std::uint64_t hash = hasher.finish();
        if (!sameMetadata(identity, before) && hash != identity.hash)
            break;
        if (identity.hasHash && hash != identity.hash)
            break;
        std::string tail;
        put64(tail, hash);
        if ((error = writeAll(out, tail.data(), tail.size())) != 0 || (error = syncFd(out)) != 0)
            break;
        ::close(out);
        out = -1;
        if ((error = renameFile(part, target)) != 0)
            break;
        done = true;
        error = syncFolder(folderOf(journal));
    } while (false);
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (!done)
        ::unlink(part.c_str());
    asideError_ = error != 0 ? ioErrorForErrno(error, target) : 0;
    asideDone_.store(true, std::memory_order_release);
}

void Journal::compact(const ProductTable& table, int recordCount)
{
    raisePending();
    if (busy())
        return;  // asked again later: wantsCompaction() stays true
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (fd_ < 0)
            return;
    }
    // Serialised here, so that the table may change as soon as this returns.
    std::string payload;
    putTable(payload, table, recordCount);
    // The reader of the old journal and that of the new one (the snapshot's rows) must both
    // take every row from now on, whichever journal is left.
    rows_ = std::min<std::int64_t>(rows_, std::max(recordCount, table.storedRows() - 1));
    std::string snapshot = snapshotHead(kTableSnapshot, payload.size());
    snapshot += payload;
    put64(snapshot, contentHash(payload.data(), payload.size()));

    const std::uint32_t gen = ++gen_;
    std::string p = payloadHead(kBase, lastMs_);
    putText(p, currentFileName_);
    p.push_back(static_cast<char>(kSnapshotBase));
    put32(p, gen);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        compacting_ = true;
        tail_.clear();
    }
    asideDone_.store(false, std::memory_order_release);
    aside_ = std::thread(&Journal::runCompaction, this, std::move(snapshot), gen, frame(p));
}

// Writes the snapshot, then a new journal of it and the changes made since compact(), and
// puts that in place of the old journal, whose snapshots then go.
void Journal::runCompaction(std::string snapshot, std::uint32_t gen, std::string base) noexcept
{
    const std::string target = snapshotPath(path_, gen);
    const std::string part = target + ".part";
    const std::string fresh = path_ + ".new";
    int error = 0;
    int out = -1;
    bool switched = false;
    do {
        out = openRetrying(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            error = errno;
            break;
        }
        if ((error = writeAll(out, snapshot.data(), snapshot.size())) != 0 || (error = syncFd(out)) != 0)
            break;
        ::close(out);
        out = -1;
        if ((error = renameFile(part, target)) != 0)
            break;

        std::string tail;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            tail = tail_;
        }
        ::unlink(fresh.c_str());
        out = openRetrying(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            error = errno;
            break;
        }
        const std::string bytes = journalHeader() + base + tail;
        if ((error = lockFile(out)) != 0 || (error = writeAll(out, bytes.data(), bytes.size())) != 0 ||
            (error = syncFd(out)) != 0)
            break;
        std::lock_guard<std::mutex> hold(mutex_);
        const std::string more = tail_.substr(tail.size());
        if (!more.empty() &&
            ((error = writeAll(out, more.data(), more.size())) != 0 || (error = syncFd(out)) != 0))
            break;
        if ((error = renameFile(fresh, path_)) != 0)
            break;
        ::close(fd_);
        fd_ = out;
        out = -1;
        folderSynced_ = false;  // the new name is durable only once the folder is synced
        ++name_;
        size_ = bytes.size() + more.size();
        changeBytes_ = tail_.size();
        baseBytes_ = snapshot.size();
        baseIsSnapshot_ = true;
        compacting_ = false;
        tail_.clear();
        switched = true;
    } while (false);
    if (out >= 0)
        ::close(out);
    if (switched) {
        // Until the folder holds the new name for sure, the old journal and its base must stay.
        error = syncFolder(folderOf(path_));
        if (error == 0)
            removeSideFiles(path_, gen);
    } else {
        std::lock_guard<std::mutex> hold(mutex_);
        compacting_ = false;
        tail_.clear();
        ::unlink(part.c_str());
        ::unlink(fresh.c_str());
        if (error == 0)
            ::unlink(target.c_str());
    }
    asideError_ = error != 0 ? ioErrorForErrno(error, path_) : 0;
    asideDone_.store(true, std::memory_order_release);
}

// ---- Finding and recovering journals ----

std::vector<JournalInfo> abandonedJournals(const std::string& folder)
{
    std::vector<JournalInfo> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > kJournalSuffix.size() && endsWith(name, kJournalSuffix) && name[0] != '.')
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        int err = 0;
        const int fd = takeJournal(path, err);
        if (fd < 0)
            continue;
        const Scan scan = scanJournal(fd, [&](const BaseFrame& b) { return baseExtentOf(path, b); });
        ::close(fd);
        JournalInfo info;
        info.path = path;
        info.tailCut = scan.tailCut;
        if (scan.journal) {
            info.currentFileName = scan.currentFileName;
            info.lastChangeMs = scan.lastMs;
            info.state = baseState(path, scan.base, nullptr);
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
    const int fd = takeJournal(path, err);
    if (fd < 0)
        throw EInOutError(err);
    const Scan scan = scanJournal(fd, [&](const BaseFrame& b) { return baseExtentOf(path, b); });
    ::close(fd);
    Recovered r;
    r.tailCut = scan.tailCut;
    if (!scan.journal)
        return r;
    r.currentFileName = scan.currentFileName;
    r.lastChangeMs = scan.lastMs;
    if (scan.base.kind == kFileBase) {
        r.sourcePath = scan.base.source;
        r.sourceIdentity = scan.base.identity;
    }

    std::string content;
    const JournalState base = baseState(path, scan.base, &content);
    if (base != JournalState::Restorable) {
        r.state = base;
        return r;
    }
    switch (scan.base.kind) {  // every table here was checked whole by baseState() or the scan
    case kEmptyBase:
        break;
    case kTableBase:
        loadTable(std::string_view(scan.bytes).substr(scan.base.tableAt, scan.base.tableSize), r.table, r.recordCount);
        break;
    case kFileBase:
        loadRecords(content, r.table, r.recordCount);
        // A saved file also holds the named rows typed below the records: the window's
        // RecordCount, noted in the base, does not count them.
        if (scan.base.recordCount < r.recordCount)
            r.recordCount = static_cast<int>(scan.base.recordCount);
        break;
    case kSnapshotBase:
        loadTable(content, r.table, r.recordCount);
        break;
    }
    // The rows judged as the scan judged them: against the base as the journal states it (a
    // snapshot's trailing empty rows included, which the table read leaves out).
    Extent extent;
    extent.recordCount = r.recordCount;
    extent.rows = std::max<std::int64_t>({scan.baseExtent.rows, r.table.storedRows() - 1, r.recordCount});
    for (std::size_t i = 0; i < scan.changes.size(); ++i) {
        Change c;
        if (!parseChange(std::string_view(scan.bytes.data() + scan.changes[i], scan.lengths[i]), extent, c)) {
            r.tailCut = true;
            break;
        }
        if (c.type == kSetFileName)
            r.currentFileName = std::string(c.fileName);
        applyChange(c, r.table, r.recordCount);
        r.lastChangeMs = c.ms;
    }
    r.state = JournalState::Restorable;
    return r;
}

void setAside(const std::string& path)
{
    const std::string target = path + ".broken";
    if (::rename(path.c_str(), target.c_str()) != 0)
        throw EInOutError(ioErrorForErrno(errno, path));
}

void removeJournal(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw EInOutError(ioErrorForErrno(errno, path));
    removeSideFiles(path, UINT32_MAX);
}

namespace journal_seam {

void setWrite(Write hook)
{
    writeHook = std::move(hook);
}

void setSync(Sync hook)
{
    syncHook = std::move(hook);
}

void setRename(Rename hook)
{
    renameHook = std::move(hook);
}

void clear()
{
    writeHook = nullptr;
    syncHook = nullptr;
    renameHook = nullptr;
}

}  // namespace journal_seam

}  // namespace core
