#include "journal_format.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>

#include "content_hash.h"
#include "errors.h"
#include "journal_bytes.h"

namespace core::journal_format {
namespace {

constexpr char kJournalMagic[8] = {'S', 'N', 'E', 'D', 'J', 'R', 'N', 'L'};
constexpr char kSnapshotMagic[8] = {'S', 'N', 'E', 'D', 'S', 'N', 'A', 'P'};

std::string payloadHead(FrameType type, std::int64_t ms)
{
    std::string p;
    p.push_back(static_cast<char>(type));
    put64(p, static_cast<std::uint64_t>(ms));
    return p;
}

// A step whole: kind, row, column, order, the five texts before and after, and a sort's places.
void putStep(std::string& out, const Step& step)
{
    out.push_back(static_cast<char>(step.kind));
    put32(out, static_cast<std::uint32_t>(step.row));
    out.push_back(static_cast<char>(step.column));
    out.push_back(step.order == FirstLetterOrder::Descending ? 0 : 1);
    for (const std::string& text : step.before)
        putText(out, text);
    for (const std::string& text : step.after)
        putText(out, text);
    put32(out, static_cast<std::uint32_t>(step.to.size()));
    const std::size_t at = out.size();
    out.resize(at + 4 * step.to.size());
    char* p = out.data() + at;
    for (const std::uint32_t place : step.to) {
        for (int i = 0; i < 4; ++i)
            *p++ = static_cast<char>(place >> (8 * i));
    }
}

bool getStep(Fields& f, Step& step)
{
    const auto kind = f.u8();
    step.row = static_cast<int>(f.u32() & 0x7FFFFFFF);
    step.column = f.u8();
    const auto order = f.u8();
    for (std::string& text : step.before)
        text = std::string(f.text());
    for (std::string& text : step.after)
        text = std::string(f.text());
    const std::uint32_t n = f.u32();
    const std::string_view places = f.bytes(std::size_t{4} * n);  // checked before anything is made of n
    if (!f.ok() || kind < 1 || kind > 5 || order > 1 || step.column >= ProductTable::kColumns || step.row < 1)
        return false;
    step.kind = static_cast<StepKind>(kind);
    step.order = order == 0 ? FirstLetterOrder::Descending : FirstLetterOrder::Ascending;
    if (n > 0 && step.kind != StepKind::Sort)
        return false;
    step.to.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        step.to[i] = get32(places.data() + 4 * std::size_t{i});
    return true;
}

bool parseBase(Fields& f, std::uint32_t version, BaseFrame& base)
{
    base.currentFileName = std::string(f.text());
    if (version >= 2) {
        base.hasNote = true;
        base.noted.path = std::string(f.text());
        base.noted.unknown = f.u8() != 0;
        base.noted.identity = f.identity();
    }
    if (version >= 3 && f.u32() != version)
        return false;
    base.kind = static_cast<BaseKind>(f.u8());
    if (base.kind == kFileBase) {
        base.source = std::string(f.text());
        base.identity = f.identity();
        base.recordCount = f.u32();
        base.gen = f.u32();
    } else if (base.kind == kSnapshotBase) {
        base.gen = f.u32();
    } else if (base.kind == kTableBase) {
        const std::string_view table = f.rest();
        std::uint32_t count = 0, rows = 0;
        if (!tableShape(table, count, rows))
            return false;
        base.recordCount = count;
        base.rows = rows;
        base.tableSize = table.size();  // tableAt is set by the scan, which knows where the payload lies
    } else if (base.kind != kEmptyBase) {
        return false;
    }
    return f.ok() && f.atEnd() && base.recordCount <= INT_MAX;
}

}  // namespace

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint32_t crc32(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string journalHeader()
{
    std::string h(kJournalMagic, sizeof kJournalMagic);
    put32(h, kVersion);
    put32(h, 0);
    return h;
}

std::string frame(std::string_view payload)
{
    std::string out;
    out.reserve(kFrameHead + payload.size());
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, crc32(payload));
    out += payload;
    return out;
}

std::string basePayload(const BaseFields& base)
{
    std::string p = payloadHead(kBase, base.ms);
    putText(p, base.currentFileName);
    putText(p, base.noted.path);
    p.push_back(static_cast<char>(base.noted.unknown));
    putIdentity(p, base.noted.identity);
    put32(p, kVersion);  // again, under the CRC: a header's version damaged to an older one is told
    p.push_back(static_cast<char>(base.kind));
    if (base.kind == kFileBase) {
        putText(p, base.source);
        putIdentity(p, base.identity);
        put32(p, base.recordCount);
        put32(p, base.gen);
    } else if (base.kind == kSnapshotBase) {
        put32(p, base.gen);
    }
    return p;
}

int tableRows(const ProductTable& table, int recordCount)
{
    return std::max(recordCount, table.storedRows() - 1);
}

void appendTable(std::string& out, const ProductTable& table, int recordCount)
{
    const int rows = tableRows(table, recordCount);
    put32(out, static_cast<std::uint32_t>(recordCount));
    put32(out, static_cast<std::uint32_t>(rows));
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < ProductTable::kColumns; ++c)
            putText(out, table.cell(c, r));
}

std::string setCellPayload(std::int64_t ms, int column, int row, std::string_view text, FrameType type)
{
    std::string p = payloadHead(type, ms);
    p.push_back(static_cast<char>(column));
    put32(p, static_cast<std::uint32_t>(row));
    putText(p, text);
    return p;
}

std::string setRowPayload(std::int64_t ms, int row, const ProductTextViews& texts)
{
    std::string p = payloadHead(kSetRow, ms);
    put32(p, static_cast<std::uint32_t>(row));
    for (const auto& t : texts)
        putText(p, t);
    return p;
}

std::string addPayload(std::int64_t ms, const ProductTextViews& texts)
{
    std::string p = payloadHead(kAdd, ms);
    for (const auto& t : texts)
        putText(p, t);
    return p;
}

std::string removePayload(std::int64_t ms, int row)
{
    std::string p = payloadHead(kRemove, ms);
    put32(p, static_cast<std::uint32_t>(row));
    return p;
}

std::string sortPayload(std::int64_t ms, FirstLetterOrder order)
{
    std::string p = payloadHead(kSort, ms);
    p.push_back(order == FirstLetterOrder::Descending ? 0 : 1);
    return p;
}

std::string setFileNamePayload(std::int64_t ms, std::string_view path)
{
    std::string p = payloadHead(kSetFileName, ms);
    putText(p, path);
    return p;
}

namespace {

ProductTextViews views(const Step::Texts& texts)
{
    ProductTextViews v;
    for (std::size_t c = 0; c < v.size(); ++c)
        v[c] = texts[c];
    return v;
}

}  // namespace

std::string commandPayload(std::int64_t ms, const Step& step, bool typedOn)
{
    switch (step.kind) {
    case StepKind::CellEdit:
        return setCellPayload(ms, step.column, step.row, step.after[0], typedOn ? kSetCellMore : kSetCell);
    case StepKind::Change:
        return setRowPayload(ms, step.row, views(step.after));
    case StepKind::Add:
        return addPayload(ms, views(step.after));
    case StepKind::Delete:
        return removePayload(ms, step.row);
    case StepKind::Sort:
        return sortPayload(ms, step.order);
    }
    return {};
}

std::string turnPayload(std::int64_t ms, bool forward, int recordCount)
{
    std::string p = payloadHead(forward ? kRedo : kUndo, ms);
    put32(p, static_cast<std::uint32_t>(recordCount));
    return p;
}

std::string turnStepPayload(std::int64_t ms, bool forward, const Step& step, int recordCount)
{
    std::string p = payloadHead(forward ? kRedoStep : kUndoStep, ms);
    put32(p, static_cast<std::uint32_t>(recordCount));
    putStep(p, step);
    return p;
}

std::string historySection(std::int64_t ms, const History& history, bool steps)
{
    std::string p = payloadHead(kHistory, ms);
    const std::optional<long long> clean = history.clean();
    p.push_back(clean ? 1 : 0);
    // Counted from the section's first step: the history's oldest, or the base when none is there.
    const long long at = !clean ? 0 : steps ? *clean : *clean - static_cast<long long>(history.done());
    put64(p, static_cast<std::uint64_t>(at));
    std::string out = frame(p);
    if (steps) {
        for (std::size_t i = 0; i < history.size(); ++i) {
            std::string step = payloadHead(kHistoryStep, ms);
            const Step& s = history.at(i);
            step.push_back(static_cast<char>((i < history.done() ? 1 : 0) | (s.open ? 2 : 0)));
            putStep(step, history.at(i));
            out += frame(step);
        }
    }
    return out;
}

std::string markPayload(std::int64_t ms, int mark)
{
    std::string p = payloadHead(kMark, ms);
    put32(p, static_cast<std::uint32_t>(mark));
    return p;
}

std::string snapshotHead(SnapshotKind kind, std::uint64_t payloadSize)
{
    std::string h(kSnapshotMagic, sizeof kSnapshotMagic);
    put32(h, kVersion);
    put32(h, kind);
    put64(h, payloadSize);
    return h;
}

std::string snapshot(SnapshotKind kind, std::string_view payload)
{
    std::string s = snapshotHead(kind, payload.size());
    s += payload;
    put64(s, contentHash(payload.data(), payload.size()));
    return s;
}

bool snapshotHeadFits(std::string_view head, SnapshotKind kind, std::uint32_t version, std::uint64_t fileSize)
{
    return head.size() >= kSnapshotHead && fileSize >= kSnapshotHead + kSnapshotTail &&
           head.compare(0, 8, std::string_view(kSnapshotMagic, 8)) == 0 && get32(head.data() + 8) == version &&
           get32(head.data() + 12) == kind && get64(head.data() + 16) == fileSize - kSnapshotHead - kSnapshotTail;
}

bool snapshotPayload(std::string_view file, SnapshotKind kind, std::uint32_t version, std::string_view& payload)
{
    if (!snapshotHeadFits(file, kind, version, file.size()))
        return false;
    payload = file.substr(kSnapshotHead, file.size() - kSnapshotHead - kSnapshotTail);
    const std::uint64_t noted = get64(file.data() + file.size() - kSnapshotTail);
    const auto hash = hashAs(version, payload);
    return !hash || *hash == noted;  // a length whose former hash is not known: its lengths are checked
}

std::optional<std::uint64_t> hashAs(std::uint32_t version, std::string_view bytes)
{
    if (version >= kHashVersion)
        return contentHash(bytes.data(), bytes.size());
    FormerContentHasher former;
    former.update(bytes.data(), bytes.size());
    return former.finish();
}

bool Extent::fits(std::int64_t row) const
{
    return row >= 1 && row <= std::max(rows, recordCount) + kRowSlack;
}

namespace {

// RecordCount after an undo or a redo: one more or one less at most, never below 0.
bool countFits(Extent& extent, std::uint32_t after)
{
    if (after > INT_MAX - 1 || after + std::int64_t{1} < extent.recordCount || after > extent.recordCount + 1)
        return false;
    extent.recordCount = after;
    extent.rows = std::max<std::int64_t>(extent.rows, after);  // earned: one row a frame at most
    return true;
}

}  // namespace

bool parseChange(std::string_view payload, Extent& extent, Change& c)
{
    Fields f(payload);
    c.type = static_cast<FrameType>(f.u8());
    c.ms = static_cast<std::int64_t>(f.u64());
    if (c.type >= kSetCellMore && extent.version < 3)
        return false;
    // The history's section: kHistory first after the base, then its steps, then the changes.
    if (c.type == kHistory) {
        if (extent.section != 0)
            return false;
        extent.section = 1;
    } else if (c.type == kHistoryStep || c.type == kMark) {
        if (extent.section != 1)
            return false;
    } else {
        extent.section = 2;
    }
    switch (c.type) {
    case kHistory: {
        const bool known = f.u8() != 0;
        const auto at = static_cast<long long>(f.u64());
        if (known)
            c.clean = at;
        break;
    }
    case kHistoryStep: {
        const auto flags = f.u8();
        c.done = (flags & 1) != 0;
        if (flags > 3 || !getStep(f, c.step) || !extent.fits(c.step.row))
            return false;
        c.step.open = (flags & 2) != 0 && c.step.kind == StepKind::CellEdit;
        if (!c.done && c.step.kind == StepKind::Add)
            ++extent.rows;  // a record to add again: earned by its texts
        break;
    }
    case kMark:
        c.mark = static_cast<int>(f.u32());
        break;
    case kUndo:
    case kRedo:
        if (!countFits(extent, f.u32()))
            return false;
        c.recordCount = static_cast<int>(extent.recordCount);
        break;
    case kUndoStep:
    case kRedoStep: {
        const std::int64_t before = extent.recordCount;
        if (!countFits(extent, f.u32()) || !getStep(f, c.step) || !extent.fits(c.step.row) ||
            (!c.step.to.empty() && static_cast<std::int64_t>(c.step.to.size()) != before))
            return false;
        c.recordCount = static_cast<int>(extent.recordCount);
        break;
    }
    case kSetCellMore:
    case kBaseCell:
    case kSetCell:
        c.column = f.u8();
        c.row = static_cast<int>(f.u32() & 0x7FFFFFFF);
        c.texts[0] = f.text();
        if (c.column >= ProductTable::kColumns || !extent.fits(c.row))
            return false;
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
            extent.rows = std::max<std::int64_t>(extent.rows, c.row);  // earned by the frame's bytes
        } else if (!extent.fits(c.row)) {
            return false;
        }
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

namespace {

// The CRC-32 of `length` bytes from `at`, a piece at a time: false when they are fewer.
bool crcOfPieces(const ReadBytes& read, std::uint64_t at, std::uint32_t length, std::uint32_t& crc)
{
    std::string piece;
    uLong sum = 0;
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
        piece.clear();
        read(at + done, size, piece);
        if (piece.size() != size)
            return false;
        sum = ::crc32_z(sum, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
        done += size;
    }
    crc = static_cast<std::uint32_t>(sum);
    return true;
}

}  // namespace

Scan scanFrom(const ReadBytes& read, const std::function<Extent(const BaseFrame&)>& baseExtent, std::string* taken,
              std::uint64_t unchecked)
{
    Scan scan;
    std::string own;  // the frame at hand, where the bytes are not taken
    std::string& held = taken ? *taken : own;
    // The `size` bytes from `at` (fewer where the journal ends), after what is held of the
    // frame so far; `mark` says where the frame's bytes begin.
    auto hold = [&](std::uint64_t at, std::size_t size, std::size_t mark) {
        held.resize(mark);
        read(at, size, held);
        return std::string_view(held).substr(mark);
    };
    const std::string_view header = hold(0, kHeaderSize, 0);
    if (header.size() < kHeaderSize || header.compare(0, 8, std::string_view(kJournalMagic, 8)) != 0 ||
        get32(header.data() + 12) != 0)
        return scan;
    const std::uint32_t version = get32(header.data() + 8);
    if (version < kFormerVersion || version > kVersion)
        return scan;
    scan.version = version;
    std::uint64_t at = kHeaderSize;
    bool first = true;
    Extent extent;
    for (;;) {
        // Where this frame's bytes go: after the journal's so far, or alone.
        const std::size_t mark = taken ? held.size() : 0;
        const std::string_view head = hold(at, kFrameHead, mark);
        if (head.empty())
            break;
        if (head.size() < kFrameHead) {
            scan.tailCut = true;
            break;
        }
        const std::uint32_t length = get32(head.data());
        const std::uint32_t crc = get32(head.data() + 4);
        const std::uint64_t payloadAt = at + kFrameHead;
        std::uint32_t piecesCrc = 0;
        if (length < kPayloadHead || length > kMaxFrame ||
            (length > unchecked && (!crcOfPieces(read, payloadAt, length, piecesCrc) || piecesCrc != crc))) {
            scan.tailCut = true;
            break;
        }
        const std::string_view payload = hold(payloadAt, length, mark + kFrameHead);
        if (payload.size() != length || crc32(payload) != crc) {
            scan.tailCut = true;
            break;
        }
        const auto type = static_cast<unsigned char>(payload[0]);
        const auto ms = static_cast<std::int64_t>(get64(payload.data() + 1));
        // Offsets into the bytes taken, which are the journal's from its start.
        const auto offset = static_cast<std::size_t>(payloadAt);
        if (first) {
            Fields f(payload.substr(kPayloadHead));
            scan.base.version = version;
            if (type != kBase || !parseBase(f, version, scan.base))
                return scan;  // no journal without its base
            if (scan.base.kind == kTableBase)
                scan.base.tableAt = offset + length - scan.base.tableSize;
            scan.journal = true;
            scan.baseMs = ms;
            scan.currentFileName = scan.base.currentFileName;
            scan.lastMs = ms;
            extent = baseExtent(scan.base);
            extent.version = version;
            extent.section = 0;
            scan.baseExtent = extent;
            first = false;
        } else {
            Change c;
            if (!parseChange(payload, extent, c)) {
                scan.tailCut = true;
                break;
            }
            if (c.type == kSetFileName) {
                scan.currentFileName = std::string(c.fileName);
                scan.nameChanged = true;
            }
            // The history's section is no change: the journal stays dated by its base.
            if (c.type != kHistory && c.type != kHistoryStep && c.type != kMark)
                scan.lastMs = c.ms;
            scan.changes.push_back(offset);
            scan.lengths.push_back(length);
        }
        at = payloadAt + length;
    }
    // What is taken ends with the last whole frame.
    if (taken)
        held.resize(std::min<std::size_t>(held.size(), static_cast<std::size_t>(at)));
    return scan;
}

Scan scan(std::string_view bytes, const std::function<Extent(const BaseFrame&)>& baseExtent)
{
    return scanFrom(
        [bytes](std::uint64_t at, std::size_t size, std::string& out) {
            if (at < bytes.size())
                out.append(bytes.substr(static_cast<std::size_t>(at), size));
        },
        baseExtent, nullptr, kMaxFrame);  // the bytes are all there
}

}  // namespace core::journal_format
