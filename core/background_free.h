// Giving back the memory of a big table on a thread of its own, so that a command that
// replaces the table does not keep the window waiting while millions of rows are freed.
#pragma once

#include "product_table.h"

namespace core {

// Takes the table and frees it: at once when it is small, else on a worker thread (one at a
// time; the next call, and the end of the program, wait for the one before).
void freeInBackground(ProductTable&& table);

}  // namespace core
