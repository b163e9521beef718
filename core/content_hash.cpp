/*
 * Wraps the one-shot and streaming calls of libxxhash. Each hasher owns a library state that its
 * constructor allocates and resets, update() feeds and finish() reads without ending the stream.
 * Copying a ContentHasher copies that state, so two streams can go on separately from a common
 * beginning.
 */
#include "content_hash.h"

#include <xxhash.h>

#include <new>

namespace core {

std::uint64_t contentHash(const void* data, std::size_t size)
{
    return XXH3_64bits(data, size);
}

void ContentHasher::Free::operator()(XXH3_state_s* state) const noexcept
{
    XXH3_freeState(state);
}

ContentHasher::ContentHasher() : state_(XXH3_createState())
{
    // The library reports a failed allocation as null; throwing here lets the other methods use
    // the state unchecked.
    if (!state_)
        throw std::bad_alloc();
    XXH3_64bits_reset(state_.get());
}

ContentHasher::ContentHasher(const ContentHasher& other) : state_(XXH3_createState())
{
    if (!state_)
        throw std::bad_alloc();
    XXH3_copyState(state_.get(), other.state_.get());
}

ContentHasher& ContentHasher::operator=(const ContentHasher& other)
{
    // Both objects already have a state, so only its contents are copied.
    if (this != &other)
        XXH3_copyState(state_.get(), other.state_.get());
    return *this;
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::update(const void* data, std::size_t size)
{
    XXH3_64bits_update(state_.get(), data, size);
}

std::uint64_t ContentHasher::finish() const
{
    return XXH3_64bits_digest(state_.get());
}

void FormerContentHasher::Free::operator()(XXH64_state_s* state) const noexcept
{
    XXH64_freeState(state);
}

FormerContentHasher::FormerContentHasher() : state_(XXH64_createState())
{
    if (!state_)
        throw std::bad_alloc();
    XXH64_reset(state_.get(), 0);
}

FormerContentHasher::~FormerContentHasher() = default;

void FormerContentHasher::update(const void* data, std::size_t size)
{
    XXH64_update(state_.get(), data, size);
    // Counted here because finish() decides by the total length.
    total_ += size;
}

std::optional<std::uint64_t> FormerContentHasher::finish() const
{
    // 12 bytes leave 4 and give no value; 11 leave 3 and give the digest.
    if (total_ % 8 >= 4)
        return std::nullopt;
    return XXH64_digest(state_.get());
}

}  // namespace core
