// The record-file layer's numbers for Linux's errno values.
#include "io_errors.h"

#include <cerrno>
#include <utility>

#include "errors.h"
#include "file_calls.h"

namespace core {
namespace {

constexpr int kFolderDependent = -1;  // ENOENT: which error depends on the folder

const std::pair<int, int> kErrnoTable[] = {
    {ENOENT, kFolderDependent},        // the file, or a folder on the way, is not there
    {ESTALE, io_error::FileNotFound},  // removed on the server meanwhile
    {ENOTDIR, io_error::InvalidFilename},
    {ENAMETOOLONG, io_error::InvalidFilename},
    {ELOOP, io_error::InvalidFilename},   // a loop of links: the name leads nowhere
    {EINVAL, io_error::InvalidFilename},  // a name the file system cannot hold (FAT)
    {EILSEQ, io_error::InvalidFilename},
    {EMFILE, io_error::TooManyOpenFiles},
    {ENFILE, io_error::TooManyOpenFiles},
    {EACCES, io_error::AccessDenied},
    {EPERM, io_error::AccessDenied},
    {EROFS, io_error::AccessDenied},
    {EISDIR, io_error::AccessDenied},
    {ETXTBSY, io_error::AccessDenied},
    {EBUSY, io_error::AccessDenied},  // a mount point, or a file in use by the system
    {EXDEV, io_error::AccessDenied},  // a target mounted on its own cannot be replaced
    {ENXIO, io_error::AccessDenied},  // a device or pipe, not a file
    {ENODEV, io_error::AccessDenied},
    {EOPNOTSUPP, io_error::AccessDenied},
    {EAGAIN, io_error::AccessDenied},  // locked by another program
    {ENOSPC, io_error::DiskFull},
    {EDQUOT, io_error::DiskFull},
    {EFBIG, io_error::DiskFull},
};

bool folderOfPathExists(const std::string& path)
{
    file_calls::Status st;
    return file_calls::statusOf(file_calls::folderOf(path), st) == 0 && st.folder();
}

}  // namespace

int ioErrorForErrno(int err, const std::string& path)
{
    for (const auto& [system, code] : kErrnoTable) {
        if (system != err)
            continue;
        if (code == kFolderDependent)
            return folderOfPathExists(path) ? io_error::FileNotFound : io_error::InvalidFilename;
        return code;
    }
    return io_error::DeviceIoError;
}

}  // namespace core
