// System calls on files as the record-file layer and the journal both make them: retried
// after EINTR, and the locks that tell a live writer's file from a gone writer's.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace core::file_calls {

// open(), asked again after EINTR: the descriptor, or -1 with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// Takes a lock (F_WRLCK or F_RDLCK) of the open file description `fd`, which the system lets
// go when the last descriptor of it closes or its process dies, in whatever process namespace
// or on whatever machine that is. 0, or the system's error: EAGAIN when another holds it, and
// one of those locksUnsupported() names where the file system keeps no locks.
int lockFile(int fd, bool wait, short type = F_WRLCK);
bool locksUnsupported(int err);

// True while `path` names the file open as `fd`.
bool stillNamed(int fd, const std::string& path);

}  // namespace core::file_calls
