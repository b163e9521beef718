#include "display.h"

namespace app {

bool displayAvailable()
{
    return true;
}

}  // namespace app
