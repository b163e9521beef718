/*
 * Turns a compiled help file into a list of stored paths and their bytes, letting chmlib run in a
 * forked child. The child collects the entries, packs them into one length-prefixed stream and
 * writes it to a pipe once reading has succeeded. The parent drains the pipe under a deadline and
 * a size limit, reaps the child and unpacks the stream. Packing and unpacking must agree on the
 * layout byte for byte, so a change to one needs the same change to the other.
 */
#include "chm_extract.h"

#include <QDeadlineTimer>
#include <QFile>
#include <chm_lib.h>
#include <cerrno>
#include <cstring>
#include <string>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace help {
namespace {

constexpr LONGUINT64 kMaxStoredFile = 64u * 1024 * 1024;
constexpr LONGUINT64 kMaxTotal = 128u * 1024 * 1024;
constexpr int kExtractTimeoutMs = 10000;

// Copies the entries out so that they can be retrieved after the enumeration; paths without a
// leading slash are skipped.
int collectUnit(chmFile*, chmUnitInfo* ui, void* context)
{
    if (ui->path[0] == '/')
        static_cast<std::vector<chmUnitInfo>*>(context)->push_back(*ui);
    return CHM_ENUMERATOR_CONTINUE;
}

// Reads everything with chmlib in this process. Serialised as it goes: for each file a
// 4-byte path length, the path, an 8-byte data length, the data; then a 4-byte end mark.
bool readAll(const QByteArray& nativePath, std::string& out)
{
    chmFile* file = chm_open(nativePath.constData());
    if (!file)
        return false;
    std::vector<chmUnitInfo> units;
    chm_enumerate(file, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_SPECIAL | CHM_ENUMERATE_FILES, collectUnit,
                  &units);
    LONGUINT64 total = 0;
    bool ok = true;
    std::string data;
    for (chmUnitInfo& ui : units) {
        total += ui.length;
        // Both limits are checked against the declared length, before the buffer is allocated. Two
        // entries of 64 MiB make exactly 128 MiB and pass; one more byte fails the whole file.
        if (ui.length > kMaxStoredFile || total > kMaxTotal) {
            ok = false;
            break;
        }
        data.assign(size_t(ui.length), '\0');
        LONGUINT64 done = 0;
        while (done < ui.length) {
            const LONGINT64 got =
                chm_retrieve_object(file, &ui, reinterpret_cast<unsigned char*>(data.data()) + done, done,
                                    LONGINT64(ui.length - done));
            if (got <= 0)
                break;
            done += LONGUINT64(got);
        }
        if (done < ui.length)
            continue;  // an unreadable entry is left out, as if it were not stored
        const quint32 pathLength = quint32(std::strlen(ui.path));
        const quint64 dataLength = ui.length;
        out.append(reinterpret_cast<const char*>(&pathLength), sizeof pathLength);
        out.append(ui.path, pathLength);
        out.append(reinterpret_cast<const char*>(&dataLength), sizeof dataLength);
        out.append(data);
    }
    chm_close(file);
    // The mark tells a finished stream from a cut one. It is larger than CHM_MAX_PATHLEN, so it
    // cannot be mistaken for a valid path length.
    const quint32 endMark = 0xFFFFFFFFu;
    out.append(reinterpret_cast<const char*>(&endMark), sizeof endMark);
    return ok;
}

std::optional<std::vector<StoredFile>> parse(const QByteArray& bytes)
{
    std::vector<StoredFile> files;
    qsizetype at = 0;
    const auto take = [&](void* to, qsizetype n) {
        if (bytes.size() - at < n)
            return false;
        std::memcpy(to, bytes.constData() + at, size_t(n));
        at += n;
        return true;
    };
    for (;;) {
        quint32 pathLength = 0;
        if (!take(&pathLength, sizeof pathLength))
            return std::nullopt;
        if (pathLength == 0xFFFFFFFFu)
            return at == bytes.size() ? std::optional(std::move(files)) : std::nullopt;
        if (pathLength > CHM_MAX_PATHLEN || bytes.size() - at < qsizetype(pathLength))
            return std::nullopt;
        StoredFile file;
        file.path = QString::fromUtf8(bytes.constData() + at, pathLength);
        at += pathLength;
        quint64 dataLength = 0;
        // The length is compared as unsigned 64-bit before the cast, so a huge value is rejected
        // instead of turning negative.
        if (!take(&dataLength, sizeof dataLength) || quint64(bytes.size() - at) < dataLength)
            return std::nullopt;
        file.data = bytes.mid(at, qsizetype(dataLength));
        at += qsizetype(dataLength);
        files.push_back(std::move(file));
    }
}

// The pipe is drained before waiting for the child: a pipe holds little, and a child blocked in
// write would never exit.
std::optional<QByteArray> readInChild(const QByteArray& nativePath)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        // The child leaves through _exit, so exit handlers and buffered output inherited from the
        // parent do not run a second time.
        std::string out;
        const bool ok = readAll(nativePath, out);
        for (size_t done = 0; ok && done < out.size();) {
            const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                ::_exit(2);
            done += size_t(n);
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray bytes;
    QDeadlineTimer deadline(kExtractTimeoutMs);
    bool complete = false;
    char buffer[65536];
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // One deadline spans the whole transfer, so each pass waits only for the time that is
        // left, also after an interrupted call.
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;  // hung: the child is ended below
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of file also comes when the child dies midway; its exit status, checked below,
            // tells the two cases apart.
            complete = n == 0;
            break;
        }
        // The extra 64 KiB leaves room for the paths, length fields and end mark around the data.
        if (quint64(bytes.size()) + quint64(n) > kMaxTotal + 65536) {
            break;
        }
        bytes.append(buffer, n);
    }
    ::close(pipeFds[0]);
    // The kill must come before waitpid, which would otherwise wait on a hung child.
    if (!complete)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::vector<StoredFile>> extractHelpFile(const QString& path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return std::nullopt;
    const QByteArray nativePath = QFile::encodeName(path);
    const auto bytes = readInChild(nativePath);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

}  // namespace help
