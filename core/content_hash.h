// Content hashes of files and snapshots: XXH3 (64 bits) from libxxhash, fed at once or a piece
// at a time. Not for security: they tell a file from another version of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct XXH3_state_s;
struct XXH64_state_s;

namespace core {

// XXH3-64 of `size` bytes.
std::uint64_t contentHash(const void* data, std::size_t size);

// The same hash, fed a piece at a time (records as they are read or written): the pieces
// joined give what contentHash gives for all of them at once.
class ContentHasher {
public:
    ContentHasher();
    ContentHasher(const ContentHasher& other);
    ContentHasher& operator=(const ContentHasher& other);
    ~ContentHasher();
    void update(const void* data, std::size_t size);
    std::uint64_t finish() const;  // the hash of everything fed so far; feeding may go on

private:
    struct Free {
        void operator()(XXH3_state_s* state) const noexcept;
    };
    std::unique_ptr<XXH3_state_s, Free> state_;
};

// The hash that journals of format 1 noted: XXH64 (seed 0) but for XXH64's step over four
// bytes of the tail, which it left out. It equals XXH64 where that step does not come into
// play, when the length modulo 8 is below 4; for the other lengths it cannot be computed
// from the library, and finish() says it is not known.
class FormerContentHasher {
public:
    FormerContentHasher();
    FormerContentHasher(const FormerContentHasher&) = delete;
    FormerContentHasher& operator=(const FormerContentHasher&) = delete;
    ~FormerContentHasher();
    void update(const void* data, std::size_t size);
    std::optional<std::uint64_t> finish() const;

private:
    struct Free {
        void operator()(XXH64_state_s* state) const noexcept;
    };
    std::unique_ptr<XXH64_state_s, Free> state_;
    std::uint64_t total_ = 0;
};

}  // namespace core
