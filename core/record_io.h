// Reading a whole file of records into a table, and writing a table to one, a slice at a time
// with a look at the caller between slices, who may cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "product_record.h"
#include "product_table.h"
#include "record_file.h"

namespace core {

// Called after every `slice` records with the records done so far: false cancels.
using RecordProgress = std::function<bool(std::uint64_t done)>;

// Reads the records of `file`, open with reset(), one by one through `buffer` into rows 1 on
// of `into`; `count` says how many, and `content` whether the file held more than the table
// keeps of it (a remainder after the last record, a length byte past its field). False when
// cancelled (the file then closed); the layer's errors are raised.
bool readRecords(RecordFile& file, TProduct& buffer, ProductTable& into, int& count, FileContent& content,
                 int slice, const RecordProgress& progress);

// Writes rows 1 to `recordCount` of `table`, then the rows after them while their name is not
// empty (typed into the grid), one by one through `buffer` into `file`, made with rewrite().
// `notWritten` gets the cells (column, row) the file does not hold as the table does: texts
// longer than their field, and cells in rows after the last one written. False when cancelled.
bool writeRecords(RecordFile& file, TProduct& buffer, const ProductTable& table, int recordCount, int slice,
                  const RecordProgress& progress, std::vector<std::pair<int, int>>& notWritten);

}  // namespace core
