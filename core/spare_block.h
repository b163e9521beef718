// One block of 4-byte numbers kept between sorts. A sort needs a block as long as the table
// for where each row goes, and the name list keeps such a block while it shows the rows in
// their earlier order. Fresh memory is slow to touch the first time on some systems, a few
// microseconds a page, so a block no longer needed is kept for the next sort rather than
// given back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

// An empty vector with room for `count` numbers: the kept block when it is big enough.
std::vector<std::uint32_t> takeSpareBlock(std::size_t count);

// Keeps `block`'s memory for takeSpareBlock() when it is bigger than the one kept, else frees it.
void keepSpareBlock(std::vector<std::uint32_t>&& block) noexcept;

}  // namespace core
