#include "spare_block.h"

#include <mutex>
#include <utility>

namespace core {
namespace {

std::mutex guard;
std::vector<std::uint32_t> kept;

}  // namespace

std::vector<std::uint32_t> takeSpareBlock(std::size_t count)
{
    std::vector<std::uint32_t> block;
    if (count == 0)
        return block;
    {
        const std::lock_guard lock(guard);
        if (kept.capacity() >= count)
            block.swap(kept);
    }
    block.clear();
    block.reserve(count);
    return block;
}

void keepSpareBlock(std::vector<std::uint32_t>&& block) noexcept
{
    std::vector<std::uint32_t> freed = std::move(block);
    const std::lock_guard lock(guard);
    if (freed.capacity() > kept.capacity())
        freed.swap(kept);
}  // the smaller one is freed once the lock is let go

}  // namespace core
