// Random record files for the benchmarks: a fixed seed gives the same file every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// The first letter of the last record's name, and of no other name (either case): typing
// it into the name list finds the last entry only.
inline constexpr char kLastInitialUpper = '\xA8';  // Ё
inline constexpr char kLastInitialLower = '\xB8';  // ё

inline constexpr std::uint64_t kDefaultSeed = 20240611;

// The bytes of `count` records: Cyrillic and Latin names and producers of 1 to 20
// characters whose first letters repeat as in a real shop's list, quantities and prices as
// decimal text with `separator`, shelf lives in whole weeks.
std::string makeRecords(std::size_t count, char separator, std::uint64_t seed = kDefaultSeed);

// Writes makeRecords(...) to `path`; throws std::runtime_error when the file cannot be written.
void writeRecords(const std::string& path, std::size_t count, char separator,
                  std::uint64_t seed = kDefaultSeed);

}  // namespace bench
