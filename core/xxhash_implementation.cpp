// XXH3 and XXH64 themselves, from the one header of xxHash, where no library of it is at hand
// (MinGW-w64); the build compiles this only there.
#define XXH_STATIC_LINKING_ONLY
#define XXH_IMPLEMENTATION
#include <xxhash.h>
