// A test that hangs says where (hang_report_posix.cpp, linked into every test program built
// for Linux).
#pragma once

#include <sys/types.h>

namespace support {

// Writes the stacks of all threads of process `pid` to stderr, through gdb where the machine
// has it, under `title`.
void showStacks(pid_t pid, const char* title);

}  // namespace support
