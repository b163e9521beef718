#include "Unit1.h"
int snedarFormsPlaceholder() { return 0; }
