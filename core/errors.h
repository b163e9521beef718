// The errors the program reports through its error box: the run-time library's messages.
#pragma once

#include <exception>
#include <string>

namespace core {

// Base of every error a handler may raise. The message is Windows-1251 text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// A failed file operation; the number picks the message ("File not found", ...).
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    int errorCode() const noexcept { return errorCode_; }

    // The message the record-file layer gives for an error number.
    static std::string messageFor(int errorCode);

private:
    int errorCode_;
};

// A text that is not a number: "'%s' is not a valid floating point value".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "Floating point overflow".
class EOverflow : public Exception {
public:
    EOverflow() : Exception("Floating point overflow") {}
};

// "List index out of bounds (%d)".
class EListError : public Exception {
public:
    explicit EListError(long long index)
        : Exception("List index out of bounds (" + std::to_string(index) + ")")
    {}
};

// Record-file error numbers.
namespace io_error {
inline constexpr int FileNotFound = 2;
inline constexpr int InvalidFilename = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int InvalidHandle = 6;
inline constexpr int ReadBeyondEnd = 100;
inline constexpr int DiskFull = 101;
inline constexpr int FileNotOpen = 103;  // an operation on a file that is not open
inline constexpr int InvalidNumericInput = 106;
inline constexpr int DeviceIoError = 1117;  // every system error without a number of its own
}  // namespace io_error

}  // namespace core
