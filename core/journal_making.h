// What the journal's writer and its work aside share (journal_writer.cpp, journal_aside.cpp).
// Internal to core.
#pragma once

#include <cstdint>
#include <string>

#include "file_calls.h"

namespace core::journal_making {

inline constexpr std::uint64_t kMinCompaction = 4096;  // changes worth no snapshot under this
// What the base file's copy gives when the file was no longer the one noted: no system error,
// and no copy either.
inline constexpr int kNotCopied = -1;

// A number for each journal file made or switched to, never the same twice in this process:
// a sync that was under way for a journal since given up never counts for a later one.
std::uint64_t nextName();

// Makes a new owner-only file at `path`, locked before it is used, and still under its name
// then (a cleaner takes a file being made whose lock is free): the descriptor, or an empty
// one with errno set.
file_calls::Fd makeLocked(const std::string& path);

}  // namespace core::journal_making
