#include "journal_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "errors.h"
#include "io_errors.h"

namespace core::journal_files {
namespace {

using file_calls::folderOf;
using file_calls::inFolder;
using file_calls::nameOf;

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get()))
        names.emplace_back(entry->d_name);
    return names;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool endsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string folder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/snedar";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state/snedar";
}

void ensureFolder(const std::string& folder)
{
    if (folder.empty())
        throw EInOutError(io_error::FileNotFound);
    std::size_t at = folder[0] == '/' ? 1 : 0;
    for (;;) {
        const std::size_t slash = folder.find('/', at);
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && part != "/") {
            struct stat st {};
            if (::lstat(part.c_str(), &st) != 0) {
                if (errno != ENOENT)
                    throw EInOutError(ioErrorForErrno(errno, part));
                if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                    throw EInOutError(ioErrorForErrno(errno, part));
            }
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw EInOutError(ioErrorForErrno(errno, folder));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw EInOutError(io_error::AccessDenied);
}

std::string newJournalName()
{
    return std::to_string(::getpid()) + '-' + file_calls::randomName(16) + kJournalSuffix;
}

std::string snapshotPath(const std::string& journal, std::uint32_t gen)
{
    return journal + "." + std::to_string(gen) + kSnapshotSuffix;
}

void removeSideFiles(const FileCalls& calls, const std::string& journal, std::uint32_t below)
{
    const std::string folder = folderOf(journal);
    const std::string prefix = nameOf(journal) + ".";
    for (const std::string& name : namesIn(folder)) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        bool doomed = rest == "new" || endsWith(rest, ".part");
        if (!doomed && endsWith(rest, kSnapshotSuffix)) {
            const std::string number = rest.substr(0, rest.size() - std::string(kSnapshotSuffix).size());
            char* end = nullptr;
            const unsigned long gen = std::strtoul(number.c_str(), &end, 10);
            doomed = !number.empty() && *end == '\0' && gen < below;
        }
        if (doomed)
            calls.unlink(inFolder(folder, name).c_str());
    }
}

int removeJournalFiles(const FileCalls& calls, const std::string& journal)
{
    int err = calls.unlink(journal.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    removeSideFiles(calls, journal, UINT32_MAX);
    const int synced = file_calls::syncFolder(calls, folderOf(journal));
    return err != 0 ? err : synced;
}

void removeLeftovers(const FileCalls& calls, const std::string& folder)
{
    const std::string journalSuffix = kJournalSuffix;
    const std::string making = journalSuffix + kNewSuffix;
    bool removed = false;
    for (const std::string& name : namesIn(folder)) {
        if (name.empty() || name[0] == '.')
            continue;
        const std::string path = inFolder(folder, name);
        if (endsWith(name, making)) {
            // Its maker holds its lock until it has its name; a free lock: the maker is gone.
            if (const file_calls::Fd fd = file_calls::takeAbandoned(path)) {
                removed = calls.unlink(path.c_str()) == 0 || removed;
            }
            continue;
        }
        const auto journalEnd = name.find(journalSuffix + ".");
        if (journalEnd == std::string::npos || endsWith(name, kBrokenSuffix))
            continue;
        if (!endsWith(name, kSnapshotSuffix) && !endsWith(name, std::string(kSnapshotSuffix) + ".part"))
            continue;
        // A snapshot outlives its journal only when a removal was cut short.
        const std::string journal = inFolder(folder, name.substr(0, journalEnd + journalSuffix.size()));
        struct stat st {};
        if (!exists(journal) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            removed = calls.unlink(path.c_str()) == 0 || removed;
    }
    if (removed)
        (void)file_calls::syncFolder(calls, folder);
}

}  // namespace core::journal_files
