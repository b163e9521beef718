// Finding the journals of windows that are gone, judging them, and replaying one.
//
// Reading any bytes as a journal never crashes and never trusts a length it has not checked
// against the file: a torn or corrupt tail is cut, a file that is no journal is classified as
// broken. Journals of the previous format are read too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_calls.h"
#include "file_identity.h"
#include "history.h"
#include "product_table.h"

namespace core {

enum class JournalState {
    Restorable,     // replays to the table it held
    NotRestorable,  // whole, but its base file changed and no copy of it was kept
    Broken,         // not a journal, or its beginning is damaged: to be set aside
};

struct JournalInfo {
    std::string path;
    std::string currentFileName;
    std::int64_t lastChangeMs = 0;
    JournalState state = JournalState::Broken;
    bool tailCut = false;  // damaged frames at its end were left out
};

struct Recovered {
    JournalState state = JournalState::Broken;
    bool tailCut = false;
    ProductTable table;  // rows 1 on; row 0 (the header) is left empty
    int recordCount = 0;
    std::string currentFileName;
    std::int64_t lastChangeMs = 0;
    // The file the table was last read from or written to, as it was then, when the journal
    // still says (empty after a snapshot of the whole table took its place).
    std::string sourcePath;
    FileIdentity sourceIdentity;
    // What the file Save writes was when last read or written, for the question about another
    // writer; for a journal of the previous format, as well as it can be told.
    NotedFile noted;
    // The undo history since the journal's base, and before it as far as the journal holds it;
    // empty (and where the file was last opened or saved not known) for a journal of a previous
    // version.
    History history;
    std::optional<int> changeMark;  // as the window had it; none for a journal of a previous version
    bool cancelled = false;         // the replay was stopped: the journal stays as it is
};

// The journals in `folder` of windows that are gone (their lock free), this user's regular
// files only, the newest last change first. Not replayed: their state is judged from the
// base and the frames' checksums. What work cut short left in the folder (a journal being
// made whose maker is gone, a snapshot whose journal is gone) is removed on the way.
// A journal is read a frame at a time, costing memory as its bytes do, not as the lengths and
// counts in them claim; one that cannot be read (memory runs out, a read fails) is listed as
// broken, never in front of the others. Every read goes through `calls`.
std::vector<JournalInfo> abandonedJournals(const std::string& folder, const FileCalls& calls = FileCalls::system());

// Told how many of the journal's changes are replayed, of how many; false stops the replay.
using ReplayProgress = std::function<bool(std::size_t done, std::size_t total)>;

// Replays the journal at `path`, telling `progress` after each change. A live journal (locked)
// raises EInOutError 5. Stopped by `progress`, what it gives is `cancelled` and nothing else.
// One whose table the memory left cannot hold comes back broken.
Recovered recover(const std::string& path, const ReplayProgress& progress = {},
                  const FileCalls& calls = FileCalls::system());

// Renames a broken journal to "<path>.broken", never offered again; its snapshots go.
void setAside(const std::string& path, const FileCalls& calls = FileCalls::system());

// Removes a journal and its snapshots, for good (the folder synced).
void removeJournal(const std::string& path, const FileCalls& calls = FileCalls::system());

}  // namespace core
