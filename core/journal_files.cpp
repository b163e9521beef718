#include "journal_files.h"

#include <cerrno>
#include <cstdlib>
#include <map>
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
    if (file_calls::listFolder(folder, names) != 0)
        names.clear();
    return names;
}

bool exists(const std::string& path)
{
    file_calls::Status st;
    return file_calls::statusOf(path, st, false) == 0;
}

// A journal's name as its line and its number in that line: "<line>~<n>.journal", or
// "<line>.journal", the first of its line (0). False for a name that is no journal's.
bool inLine(const std::string& name, std::string& line, unsigned long& number)
{
    const std::string suffix = kJournalSuffix;
    if (name.size() <= suffix.size() || name[0] == '.' || !endsWith(name, suffix))
        return false;
    line = name.substr(0, name.size() - suffix.size());
    number = 0;
    const auto tilde = line.rfind('~');
    if (tilde != std::string::npos && tilde + 1 < line.size() &&
        line.find_first_not_of("0123456789", tilde + 1) == std::string::npos) {
        number = std::strtoul(line.c_str() + tilde + 1, nullptr, 10);
        line.resize(tilde);
    }
    return true;
}

}  // namespace

bool endsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string folder()
{
    return file_calls::stateFolder() + file_calls::separator() + "snedar";
}

void ensureFolder(const std::string& folder)
{
    if (folder.empty())
        throw EInOutError(io_error::FileNotFound);
    const std::size_t root = file_calls::rootLength(folder);
    std::size_t at = root;
    for (;;) {
        std::size_t slash = at;
        while (slash < folder.size() && !file_calls::isSeparator(folder[slash]))
            ++slash;
        const std::string part = folder.substr(0, slash);
        if (part.size() > root) {
            file_calls::Status st;
            if (const int err = file_calls::statusOf(part, st, false)) {
                if (err != ENOENT)
                    throw EInOutError(ioErrorForErrno(err, part));
                if (const int why = file_calls::makeFolder(part); why != 0 && why != EEXIST)
                    throw EInOutError(ioErrorForErrno(why, part));
            }
        }
        if (slash >= folder.size())
            break;
        at = slash + 1;
    }
    file_calls::Status st;
    if (const int err = file_calls::statusOf(folder, st, false))
        throw EInOutError(ioErrorForErrno(err, folder));
    if (!st.folder() || !st.mine)
        throw EInOutError(io_error::AccessDenied);
}

std::string newJournalName()
{
    return std::to_string(file_calls::processId()) + '-' + file_calls::randomName(16) + kJournalSuffix;
}

std::string successorOf(const std::string& journal)
{
    std::string line;
    unsigned long number = 0;
    if (!inLine(nameOf(journal), line, number))
        line = nameOf(journal);
    return inFolder(folderOf(journal), line + '~' + std::to_string(number + 1) + kJournalSuffix);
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
    const std::vector<std::string> names = namesIn(folder);
    // A journal whose place a later one of its line took: its writer died before it removed it.
    std::map<std::string, unsigned long> last;
    std::string line;
    unsigned long number = 0;
    for (const std::string& name : names)
        if (inLine(name, line, number) && number >= last[line])
            last[line] = number;
    for (const std::string& name : names) {
        if (!inLine(name, line, number) || number == last[line])
            continue;
        const std::string path = inFolder(folder, name);
        if (const file_calls::Fd fd = file_calls::takeAbandoned(path)) {
            removed = calls.unlink(path.c_str()) == 0 || removed;
            removeSideFiles(calls, path, UINT32_MAX);
        }
    }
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
        file_calls::Status st;
        if (!exists(journal) && file_calls::statusOf(path, st, false) == 0 && st.regular() && st.mine)
            removed = calls.unlink(path.c_str()) == 0 || removed;
    }
    if (removed)
        (void)file_calls::syncFolder(calls, folder);
}

}  // namespace core::journal_files
