// Fuzz target: any bytes as a record file. Reading never crashes, yields exactly the file's
// whole records, takes no byte from outside a record, and what it decodes encodes back.
//
// Input: the file's bytes. When the first byte is 0xF8 or above, the rest is repeated until
// the file holds more than one read-ahead batch (1024 records), so that reading across a
// batch boundary is covered without huge inputs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/product_record.h"
#include "core/record_file.h"

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_record_file: %s\n", what);
        std::abort();
    }
}

// One scratch file per process, removed at exit; in memory where there is a tmpfs, since a
// disk file system may flush a file truncated and written again on every run.
const std::string& scratchPath()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        const std::string folder = dir && *dir ? dir : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = folder + "/snedar-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        require(fd >= 0, "cannot create a scratch file");
        ::close(fd);
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] { ::unlink(removeAtExit.c_str()); });
        return pattern;
    }();
    return path;
}

void writeScratch(const std::string& bytes)
{
    const int fd = ::open(scratchPath().c_str(), O_WRONLY | O_TRUNC);
    require(fd >= 0, "cannot open the scratch file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        require(n > 0, "cannot write the scratch file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The record's fields as the reader must see them, straight from the bytes.
void checkRecord(const core::TProduct& record)
{
    const core::ProductTexts texts = core::decodeProduct(record);
    core::ProductTextViews views;
    for (std::size_t f = 0; f < core::kProductFields.size(); ++f) {
        const auto [offset, capacity] = core::kProductFields[f];
        const std::size_t n = std::min<std::size_t>(record.bytes[offset], capacity);
        require(texts[f].size() == n, "decoded text is not as long as its clamped length byte");
        require(std::memcmp(texts[f].data(), record.bytes.data() + offset + 1, n) == 0,
                "decoded text differs from the field's bytes");
        views[f] = texts[f];
    }

    // Encoding the texts again gives the same meaningful bytes, and zeros after each text.
    core::TProduct again;
    again.bytes.fill(0xA5);
    core::encodeProduct(again, views);
    for (std::size_t f = 0; f < core::kProductFields.size(); ++f) {
        const auto [offset, capacity] = core::kProductFields[f];
        const std::size_t n = texts[f].size();
        require(again.bytes[offset] == n, "re-encoded length byte differs");
        require(std::memcmp(again.bytes.data() + offset + 1, record.bytes.data() + offset + 1, n) == 0,
                "re-encoded text bytes differ");
        for (std::size_t k = n; k < capacity; ++k)
            require(again.bytes[offset + 1 + k] == 0, "re-encoded field not zeroed after its text");
    }
    require(core::decodeProduct(again) == texts, "decoding the re-encoded record changes the texts");
}

// Texts of any length, cut from the input: encoding keeps the first `capacity` bytes of each.
void checkEncodeCuts(const std::uint8_t* data, std::size_t size)
{
    core::ProductTextViews views;
    const char* p = reinterpret_cast<const char*>(data);
    std::size_t left = size;
    for (std::size_t f = 0; f < views.size(); ++f) {
        const std::size_t take =
            left == 0 ? 0 : std::min<std::size_t>(left, static_cast<unsigned char>(*p) % 41);
        views[f] = std::string_view(p, take);
        p += take;
        left -= take;
    }
    core::TProduct record;
    core::encodeProduct(record, views);
    const core::ProductTexts texts = core::decodeProduct(record);
    for (std::size_t f = 0; f < views.size(); ++f)
        require(texts[f] == views[f].substr(0, core::kProductFields[f].capacity),
                "a text does not come back as its first capacity bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool repeated = size > 1 && data[0] >= 0xF8;
    if (repeated) {
        const std::string unit = bytes.substr(1);
        const std::size_t wanted = (1024 + (data[0] & 0x07)) * core::TProduct::kSize;
        bytes.clear();
        bytes.reserve(wanted + unit.size());
        while (bytes.size() < wanted)
            bytes += unit;
    }
    writeScratch(bytes);

    core::RecordFile file;
    file.assign(scratchPath());
    file.reset();
    std::size_t count = 0;
    while (!file.eof()) {
        require(count < bytes.size() / core::TProduct::kSize, "more records than whole 80-byte pieces");
        core::TProduct record;
        record.bytes.fill(0x5A);
        file.read(record);
        require(std::memcmp(record.bytes.data(), bytes.data() + count * core::TProduct::kSize,
                            core::TProduct::kSize) == 0,
                "a record is not the file's bytes at its offset");
        if (!repeated || count < 16)  // a repeated file holds few distinct records
            checkRecord(record);
        ++count;
    }
    require(count == bytes.size() / core::TProduct::kSize, "fewer records than whole 80-byte pieces");
    require(core::recordCountForSize(bytes.size()) == count, "record count for the size differs");
    if (size % 2 == 0) {
        file.close();
    } else {
        // Reading at the end is error 100, never a record made of bytes past the file.
        core::TProduct record;
        bool raised = false;
        try {
            file.read(record);
        } catch (const core::EInOutError& e) {
            raised = e.errorCode() == core::io_error::ReadBeyondEnd;
        }
        require(raised, "reading at the end does not raise error 100");
    }

    checkEncodeCuts(data, size);
    return 0;
}
