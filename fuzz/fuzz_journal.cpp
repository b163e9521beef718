// Fuzz target: any bytes as a journal. Scanning and replaying never crash, hang or take
// memory a length did not earn; replay and the listing judge every journal alike.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/journal.h"

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_journal: %s\n", what);
        std::abort();
    }
}

// One scratch folder per process holding one journal, removed at exit.
const std::string& scratchFolder()
{
    static const std::string folder = [] {
        const char* dir = std::getenv("TMPDIR");
        const std::string parent = dir && *dir ? dir : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = parent + "/snedar-fuzz-journal-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr, "cannot create a scratch folder");
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] {
            ::unlink((removeAtExit + "/1-0.journal").c_str());
            ::rmdir(removeAtExit.c_str());
        });
        return pattern;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1 << 16))
        return 0;
    const std::string path = scratchFolder() + "/1-0.journal";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "cannot open the scratch journal");
    require(::write(fd, data, size) == static_cast<ssize_t>(size), "cannot write the scratch journal");
    ::close(fd);

    const auto infos = core::abandonedJournals(scratchFolder());
    require(infos.size() == 1, "the journal is not listed");
    const core::Recovered r = core::recover(path);
    require(r.state == infos[0].state, "replay and listing judge the journal differently");
    if (r.state == core::JournalState::Restorable) {
        require(r.currentFileName == infos[0].currentFileName, "replay and scan give other file names");
        require(r.recordCount >= 0, "a negative record count");
        for (int row = 1; row < r.table.storedRows(); ++row)
            for (int c = 0; c < core::ProductTable::kColumns; ++c)
                (void)r.table.cell(c, row);
    }
    return 0;
}
