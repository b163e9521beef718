// What the benchmark needs of the system beyond the core's file calls, the same on Linux and
// Windows (machine_posix.cpp, machine_windows.cpp; the build picks one).
#pragma once

#include <string>

namespace bench {

// The processor's name as the system gives it, or "unknown processor".
std::string processorName();

// The most this process has held in memory so far (its peak resident size, on Windows its
// peak working set), in kilobytes; -1 where it cannot be told.
long peakResidentKilobytes();

// Makes the folder `path` (UTF-8) the one where the program keeps the state it leaves for its
// next run, its journals, in this process and the processes it starts: $XDG_STATE_HOME on
// Linux, %LOCALAPPDATA% on Windows (core::file_calls::stateFolder()).
void useStateFolder(const std::string& path);

}  // namespace bench
