#include "system_files.h"

namespace support {

ExclusiveHold::ExclusiveHold(const std::string&) {}

ExclusiveHold::~ExclusiveHold() = default;

}  // namespace support
