// The record-file layer's numbers for the errors of the file calls on Windows: errno values
// (what GetLastError() said, as file_calls_windows.cpp maps it, or what a test's file calls
// set), and GetLastError() values carried as they are, which keep their own number.
#include "io_errors.h"

#include <cerrno>
#include <utility>

#include "errors.h"
#include "file_calls.h"

namespace core {
namespace {

constexpr int kFolderDependent = -1;  // ENOENT: which error depends on the folder

const std::pair<int, int> kErrnoTable[] = {
    {ENOENT, kFolderDependent},  // the file, or a folder on the way, is not there
    {ENOTDIR, io_error::InvalidFilename},
    {ENAMETOOLONG, io_error::InvalidFilename},
    {ELOOP, io_error::InvalidFilename},
    {EINVAL, io_error::InvalidFilename},  // a name the file system cannot hold
    {EILSEQ, io_error::InvalidFilename},  // a name that is no UTF-8
    {EMFILE, io_error::TooManyOpenFiles},
    {ENFILE, io_error::TooManyOpenFiles},
    {EACCES, io_error::AccessDenied},  // read-only, no right, or held by another without sharing
    {EPERM, io_error::AccessDenied},
    {EROFS, io_error::AccessDenied},
    {EISDIR, io_error::AccessDenied},
    {ETXTBSY, io_error::AccessDenied},
    {EBUSY, io_error::AccessDenied},
    {EXDEV, io_error::AccessDenied},
    {ENXIO, io_error::AccessDenied},
    {ENODEV, io_error::AccessDenied},
    {EOPNOTSUPP, io_error::AccessDenied},
    {EAGAIN, io_error::AccessDenied},  // locked by another program
    {EBADF, io_error::InvalidHandle},
    {ENOSPC, io_error::DiskFull},
    {EFBIG, io_error::DiskFull},
};

// The layer's own numbers, which a system error's own number must not be taken for.
bool isLayerNumber(int code)
{
    switch (code) {
    case io_error::FileNotFound:
    case io_error::InvalidFilename:
    case io_error::TooManyOpenFiles:
    case io_error::AccessDenied:
    case io_error::InvalidHandle:
    case io_error::ReadBeyondEnd:
    case io_error::DiskFull:
    case io_error::FileNotOpen:
    case io_error::InvalidNumericInput:
        return true;
    default:
        return false;
    }
}

bool folderOfPathExists(const std::string& path)
{
    file_calls::Status st;
    return file_calls::statusOf(file_calls::folderOf(path), st) == 0 && st.folder();
}

}  // namespace

int ioErrorForErrno(int err, const std::string& path)
{
    if (err > file_calls::kSystemErrorBase) {
        const int code = err - file_calls::kSystemErrorBase;
        return isLayerNumber(code) ? io_error::DeviceIoError : code;
    }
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
