// The journal's bytes, as pure functions: no file is touched here, so that every reader path
// can be driven with any bytes (the fuzz target does).
//
// A journal file is a header (magic, version, 0) and frames: each a length, the CRC-32 of the
// payload and the payload; a payload is a type, the time in ms and the fields. The first frame
// is the base (where the table came from), each later one a change. A snapshot file is a head
// (magic, version, kind, length), a payload (the bytes of a file of records, or a whole table)
// and the content hash of that payload.
//
// Version 2 hashes with XXH3 and notes in the base what the file that Save writes was. Version
// 3 adds the history: right after the base, where the table last opened or saved lies and the
// steps around the base (a section); among the changes, undo and redo, and the keystrokes that
// go on with the cell edit before them. Versions 1 (release 1.0.0.1, whose hashes are the former
// hash of content_hash.h, checked where that can be computed) and 2 are still read, with no
// history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "file_identity.h"
#include "history.h"
#include "product_record.h"
#include "product_table.h"
#include "sort.h"

namespace core::journal_format {

inline constexpr std::uint32_t kVersion = 3;        // what is written
inline constexpr std::uint32_t kHashVersion = 2;    // from which on hashes are XXH3
inline constexpr std::uint32_t kFormerVersion = 1;  // still read, as is 2
inline constexpr std::size_t kHeaderSize = 16;      // magic, version, 0
inline constexpr std::size_t kFrameHead = 8;        // length, CRC-32
inline constexpr std::size_t kPayloadHead = 9;      // type, time
inline constexpr std::size_t kSnapshotHead = 24;    // magic, version, kind, payload length
inline constexpr std::size_t kSnapshotTail = 8;     // the payload's content hash
inline constexpr std::uint32_t kMaxFrame = 1u << 30;   // no text of a cell comes near
inline constexpr std::size_t kPiece = 1 << 20;         // a scan's piece of a frame whose CRC-32 it checks first
inline constexpr std::int64_t kRowSlack = 1 << 14;     // rows a change may lie past the table's end

enum FrameType : unsigned char {
    kBase = 1,
    kSetCell = 2,
    kSetRow = 3,
    kAdd = 4,
    kRemove = 5,
    kSort = 6,
    kSetFileName = 7,
    // Version 3 on.
    kSetCellMore = 8,  // as kSetCell, one more keystroke in the cell edit that was the last step
    kUndo = 9,         // the last step done is undone
    kRedo = 10,        // the first step to redo is redone
    kUndoStep = 11,    // the step in the frame is undone: the journal may not hold it
    kRedoStep = 12,    // the step in the frame is redone: the journal may not hold it
    kHistory = 13,     // first after the base: where the table last opened or saved lies
    kHistoryStep = 14, // after kHistory: a step of the history, done (below the base) or not
    kBaseCell = 15,    // as kSetCell, but no step: a cell the base file does not hold as the table does
    kMark = 16,        // in the history's section, after its steps: ChangeMark as the window had it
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

// ---- Writing ----

std::int64_t nowMs();  // the time frames are dated with: ms since 1970, the system's clock

std::uint32_t crc32(std::string_view bytes);  // zlib's CRC-32
std::string journalHeader();
std::string frame(std::string_view payload);  // length and CRC-32 before the payload

// The payload of a base frame, up to (not with) the table of a table base, which
// appendTable() adds.
struct BaseFields {
    std::int64_t ms = 0;
    std::string currentFileName;
    NotedFile noted;
    BaseKind kind = kEmptyBase;
    std::string source;       // kFileBase
    FileIdentity identity;    // kFileBase
    std::uint32_t recordCount = 0;  // kFileBase
    std::uint32_t gen = 0;          // kFileBase, kSnapshotBase
};
std::string basePayload(const BaseFields& base);

// The rows and cells of a table, as snapshots and table bases hold them: RecordCount, the
// rows that follow (every stored row, RecordCount at least), and each row's five texts.
void appendTable(std::string& out, const ProductTable& table, int recordCount);
int tableRows(const ProductTable& table, int recordCount);  // the rows appendTable() writes

// kSetCell, kSetCellMore or kBaseCell.
std::string setCellPayload(std::int64_t ms, int column, int row, std::string_view text,
                           FrameType type = kSetCell);
std::string setRowPayload(std::int64_t ms, int row, const ProductTextViews& texts);
std::string addPayload(std::int64_t ms, const ProductTextViews& texts);
std::string removePayload(std::int64_t ms, int row);
std::string sortPayload(std::int64_t ms, FirstLetterOrder order);
std::string setFileNamePayload(std::int64_t ms, std::string_view path);
// The frame of a command whose step was just done (the top of the history): a sort by its
// order alone, the rest by the texts it wrote; `typedOn`, a keystroke more in the cell edit.
std::string commandPayload(std::int64_t ms, const Step& step, bool typedOn);
// An undo or a redo, with RecordCount after it.
std::string turnPayload(std::int64_t ms, bool forward, int recordCount);
std::string turnStepPayload(std::int64_t ms, bool forward, const Step& step, int recordCount);
// The history's section: framed, to follow the base frame. With `steps`, every step of the
// history, those done below the base; without, where the table last opened or saved lies alone.
std::string historySection(std::int64_t ms, const History& history, bool steps);

// ChangeMark as the window has it, for the end of the history's section: after a Save As onto
// the file that is open it is not the one the history's place gives.
std::string markPayload(std::int64_t ms, int mark);

// A whole snapshot file: head, payload, content hash.
std::string snapshot(SnapshotKind kind, std::string_view payload);
std::string snapshotHead(SnapshotKind kind, std::uint64_t payloadSize);

// ---- Reading ----

// A snapshot file's bytes, whole: its payload when the head says `kind` and `version`, the
// length fits and the hash is the one noted (for a version-1 hash that cannot be computed,
// the length alone); else false.
bool snapshotPayload(std::string_view file, SnapshotKind kind, std::uint32_t version, std::string_view& payload);
// The content hash of `bytes` as a journal of `version` notes it; none where a version-1 hash
// cannot be computed (content_hash.h).
std::optional<std::uint64_t> hashAs(std::uint32_t version, std::string_view bytes);
// The head alone: the payload's length when the head is whole and says `kind` and `version`.
bool snapshotHeadFits(std::string_view head, SnapshotKind kind, std::uint32_t version, std::uint64_t fileSize);

struct BaseFrame {
    std::uint32_t version = 0;  // of the journal it opens
    std::string currentFileName;
    bool hasNote = false;  // version 2 notes the file Save writes
    NotedFile noted;
    BaseKind kind = kEmptyBase;
    std::string source;
    FileIdentity identity;
    std::int64_t recordCount = 0;
    std::int64_t rows = 0;  // of a table base
    std::uint32_t gen = 0;
    std::size_t tableAt = 0;  // a table base's rows and cells: where they are in the journal
    std::size_t tableSize = 0;
};

// One change, checked; rows in the table's range (kRowSlack past its end at most).
struct Change {
    FrameType type{};
    std::int64_t ms = 0;
    int column = 0;
    int row = 0;
    ProductTextViews texts;
    FirstLetterOrder order = FirstLetterOrder::Ascending;
    std::string_view fileName;
    int recordCount = 0;             // kUndo, kRedo, kUndoStep, kRedoStep: after it
    Step step;                       // kUndoStep, kRedoStep, kHistoryStep
    bool done = false;               // kHistoryStep
    int mark = 0;                    // kMark
    std::optional<long long> clean;  // kHistory: the position of the table last opened or saved, from the base
};

// What a reader needs to judge a change's rows without the table. A change may reach
// kRowSlack rows past the base's rows and the records added, never further: rows past those
// do not reach further still, so that no journal makes a table its bytes did not earn.
struct Extent {
    std::int64_t recordCount = 0;
    std::int64_t rows = 0;  // the base's rows and every record added
    std::uint32_t version = kVersion;
    int section = 0;  // 0: next to the base, 1: in the history's section, 2: past it
    bool fits(std::int64_t row) const;
};

bool parseChange(std::string_view payload, Extent& extent, Change& change);

struct Scan {
    bool journal = false;  // the header and the base frame are whole
    std::uint32_t version = 0;
    bool tailCut = false;  // damaged frames at its end were left out
    BaseFrame base;
    Extent baseExtent;  // the rows of the base that the changes were judged against
    std::int64_t baseMs = 0;
    std::vector<std::size_t> changes;    // offsets of the whole change frames' payloads
    std::vector<std::uint32_t> lengths;  // and their lengths
    std::string currentFileName;
    bool nameChanged = false;  // a change frame named another file
    std::int64_t lastMs = 0;
};

// Where a scan takes a journal's bytes from: appends to `out` up to `size` bytes from `at`,
// fewer only where the journal ends; throws where they cannot be read.
using ReadBytes = std::function<void(std::uint64_t at, std::size_t size, std::string& out)>;

// The frames of a journal, up to the first one damaged. `baseExtent` tells the rows of the
// base (for the range of rows a change may take). The bytes are read a frame at a time, and
// a frame longer than `unchecked` has its CRC-32 checked a piece at a time (kPiece) before it
// is held: a scan holds one frame at a time, and no more of one than `unchecked` until its
// bytes are known to be there, whatever lengths they claim (zeros, as a hole in a sparse
// file reads, are a damaged frame). With `taken`, it is given the journal's bytes up to the
// end of its last whole frame, whose offsets the Scan gives, and nothing more.
Scan scanFrom(const ReadBytes& read, const std::function<Extent(const BaseFrame&)>& baseExtent,
              std::string* taken = nullptr, std::uint64_t unchecked = kPiece);
// The same on bytes in memory.
Scan scan(std::string_view bytes, const std::function<Extent(const BaseFrame&)>& baseExtent);

// True when `payload` is a whole table as appendTable() writes it, every length in it checked;
// gives its RecordCount and rows.
bool tableShape(std::string_view payload, std::uint32_t& count, std::uint32_t& rows);
// The table of a checked payload into `table` (rows 1 on).
bool loadTable(std::string_view payload, ProductTable& table, int& recordCount);
// The records of a file's bytes into `table` (rows 1 on).
void loadRecords(std::string_view content, ProductTable& table, int& recordCount);
// A journal's changes replayed onto its base through a Document: the window's own commands,
// undo and redo, with its own history, limit, trimming and merging of a cell's typing, so that
// the replay ends where the window that wrote the journal stood.
class Replay {
public:
    // `base` (rows 1 on) with its RecordCount: the table the journal's base holds; taken.
    Replay(ProductTable& base, int recordCount);
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // The next change of the journal, in order. False where it does not fit the table and
    // history (damage): nothing changed, and nothing after it can be replayed.
    bool apply(const Change& change);

    // What the changes made: the table (rows 1 on), its RecordCount, the history (a cell edit
    // being typed ended) and ChangeMark. The replay is done with after it.
    void finish(ProductTable& table, int& recordCount, History& history, int& mark);

private:
    void start(bool byChange);

    Document document_;
    ProductTable base_;
    int baseCount_ = 0;
    History section_;  // the history the journal's section states, until the first command
    std::optional<int> mark_;  // and the mark it states
    bool sectionOpen_ = false;  // begun, and not yet ended by its mark
    bool started_ = false;
};

}  // namespace core::journal_format
