/*
 * Defines one free function that keeps no state and returns 0.
 */
#include "placeholder.h"
int snedarPlatformPlaceholder() { return 0; }
