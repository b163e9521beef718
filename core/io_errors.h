// The record-file layer's error numbers for the system's errors (errno; on Windows also
// GetLastError() values that no errno value stands for, as file_calls.h carries them).
#pragma once

#include <string>

#include "errors.h"

namespace core {

// The layer's number for a system error number met while opening or writing `path`: one
// table maps each to the closest of the layer's; what is not in it reads as 1117, never as
// its own number, which may be one of the layer's. ENOENT is 2 ("File not found") where the
// path's folder is there, else 3 ("Invalid filename").
int ioErrorForErrno(int err, const std::string& path);

}  // namespace core
