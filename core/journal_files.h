// Where journals live and what their files are called: the folder, a journal's snapshots
// beside it, and the leftovers of work that was cut short.
//
// In the folder: "<pid>-<random>.journal", a live window's journal (locked) or a gone one's,
// "<pid>-<random>~<n>.journal" one that took the place of the one before it in its line;
// "<journal>.<gen>.snapshot", a complete copy of its base file or a snapshot of its table;
// "<journal>.<gen>.snapshot.part", one being written; "<journal>.new", a journal being made
// (locked, then renamed) or a compaction's new journal; "<journal>.broken", one set aside.
#pragma once

#include <cstdint>
#include <string>

#include "file_calls.h"

namespace core::journal_files {

inline constexpr const char* kJournalSuffix = ".journal";
inline constexpr const char* kSnapshotSuffix = ".snapshot";
inline constexpr const char* kNewSuffix = ".new";
inline constexpr const char* kBrokenSuffix = ".broken";

// $XDG_STATE_HOME/snedar when that is set and absolute, else $HOME/.local/state/snedar;
// %LOCALAPPDATA%\snedar on Windows (file_calls::stateFolder()).
std::string folder();

// Makes the folder (and the folders on the way) owner-only where missing; refuses one that is
// a link or another user's (EInOutError).
void ensureFolder(const std::string& folder);

// A new journal's name, never used before.
std::string newJournalName();

// The journal (a path) that takes the place of `journal` where the system will not rename over
// a file held open (Windows): the next of its line. The one before it is removed once the new one
// is in place; where its writer died first, removeLeftovers() removes it, so that a window leaves
// one journal at most.
std::string successorOf(const std::string& journal);

std::string snapshotPath(const std::string& journal, std::uint32_t gen);

// Removes the snapshots of a journal numbered below `below`, and its leftovers of writing
// aside (".part", ".new").
void removeSideFiles(const FileCalls& calls, const std::string& journal, std::uint32_t below);

// Removes a journal and all its side files, then makes that durable (a folder sync), so that
// an ended journal never comes back after a power cut. 0, or the system's error.
int removeJournalFiles(const FileCalls& calls, const std::string& journal);

// Removes what work cut short left in the folder: journals being made whose maker is gone
// (their lock free), journals whose place a later one of their line took (their lock free), and
// snapshots whose journal is gone.
void removeLeftovers(const FileCalls& calls, const std::string& folder);

bool endsWith(const std::string& s, const std::string& end);

}  // namespace core::journal_files
