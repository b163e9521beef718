// Fuzz target: any bytes as a journal, and as a snapshot. Scanning and replaying never crash,
// hang or take memory a length did not earn; what the scan accepts, replay accepts too, and a
// scan that reads a frame at a time, as recovery reads a file, takes the same frames. A
// journal of version 3 on is replayed with its history, as recovery does, and that history is
// then undone and redone through whole on a document. No file is touched: the byte format is
// pure functions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/document.h"
#include "core/errors.h"
#include "core/journal_format.h"

namespace {

namespace fmt = core::journal_format;

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_journal: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1 << 16))
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const std::uint32_t version : {fmt::kVersion, fmt::kFormerVersion})
        for (const auto kind : {fmt::kRecordsSnapshot, fmt::kTableSnapshot}) {
            std::string_view payload;
            if (fmt::snapshotPayload(bytes, kind, version, payload))
                require(payload.size() + fmt::kSnapshotHead + fmt::kSnapshotTail == size, "a snapshot's length");
        }

    // A file or snapshot base is replayed as an empty table, as recovery does with an empty file.
    const auto baseExtent = [](const fmt::BaseFrame& base) {
        fmt::Extent extent;
        if (base.kind == fmt::kTableBase) {
            extent.recordCount = base.recordCount;
            extent.rows = base.rows;
        }
        return extent;
    };
    const fmt::Scan scan = fmt::scan(bytes, baseExtent);
    // Read a frame at a time, as recovery reads a file, every frame's checksum checked a piece at
    // a time before it is held, and the bytes taken: the same frames, and the bytes up to the end
    // of the last whole one.
    std::string taken;
    const fmt::Scan read = fmt::scanFrom(
        [&](std::uint64_t at, std::size_t n, std::string& out) {
            if (at < size)
                out.append(bytes.substr(static_cast<std::size_t>(at), n));
        },
        baseExtent, &taken, 0);
    require(read.journal == scan.journal && read.tailCut == scan.tailCut && read.changes == scan.changes &&
                read.lengths == scan.lengths && read.lastMs == scan.lastMs &&
                read.currentFileName == scan.currentFileName,
            "a scan a frame at a time differs");
    require(taken.size() <= size && bytes.compare(0, taken.size(), taken) == 0,
            "the bytes taken are not the journal's");
    if (!scan.journal)
        return 0;
    require(scan.changes.empty() ? taken.size() >= scan.base.tableAt + scan.base.tableSize
                                 : taken.size() == scan.changes.back() + scan.lengths.back(),
            "the bytes taken do not end with the last whole frame");
    require(scan.changes.size() == scan.lengths.size(), "changes without lengths");
    core::ProductTable table;
    int recordCount = 0;
    if (scan.base.kind == fmt::kTableBase) {
        require(scan.base.tableAt + scan.base.tableSize <= size, "a table base past the end");
        require(fmt::loadTable(bytes.substr(scan.base.tableAt, scan.base.tableSize), table, recordCount),
                "a table base the scan accepted does not load");
    }
    fmt::Extent extent;
    extent.recordCount = recordCount;
    extent.rows = std::max<std::int64_t>(scan.baseExtent.rows, recordCount);
    core::History history;
    fmt::Replay replay(table, recordCount);
    for (std::size_t i = 0; i < scan.changes.size(); ++i) {
        require(scan.changes[i] + scan.lengths[i] <= size, "a change past the end");
        fmt::Change change;
        require(fmt::parseChange(bytes.substr(scan.changes[i], scan.lengths[i]), extent, change),
                "a change the scan accepted does not parse");
        if (!replay.apply(change))
            break;  // damage: recovery keeps what came before
    }
    int mark = 0;
    replay.finish(table, recordCount, history, mark);
    require(recordCount >= 0, "a negative record count");
    if (scan.version < 3)
        history = core::History::unknownClean();

    // The window goes on with the table and its history: every step undone, then redone. A
    // step that does not fit the table is refused (EListError) with nothing changed.
    core::Document document;
    document.recover(table, recordCount, std::string(scan.currentFileName), {}, std::move(history));
    for (const bool forward : {false, true}) {
        try {
            while (forward ? document.history().canRedo() : document.history().canUndo()) {
                if (forward)
                    document.redo();
                else
                    document.undo();
                require(document.recordCount() >= 0, "a negative record count after a turn");
            }
        } catch (const core::EListError&) {
        }
    }
    return 0;
}
