/*
 * Builds the exception for a failed I/O operation, pairing a readable message with the numeric
 * code.
 */
#include "errors.h"

namespace core {

// The base is built before errorCode_, so the message has to come from the parameter, not the
// member.
EInOutError::EInOutError(int errorCode) : Exception(messageFor(errorCode)), errorCode_(errorCode) {}

std::string EInOutError::messageFor(int errorCode)
{
    switch (errorCode) {
        case io_error::FileNotFound:
            return "File not found";
        case io_error::InvalidFilename:
            return "Invalid filename";
        case io_error::TooManyOpenFiles:
            return "Too many open files";
        case io_error::AccessDenied:
            return "File access denied";
        case io_error::ReadBeyondEnd:
            return "Read beyond end of file";
        case io_error::DiskFull:
            return "Disk full";
        case io_error::InvalidNumericInput:
            return "Invalid numeric input";
        // A code without its own wording still shows its number to the user.
        default:
            return "I/O error " + std::to_string(errorCode);
    }
}

}  // namespace core
