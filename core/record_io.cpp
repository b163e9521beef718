#include "record_io.h"

#include <climits>

namespace core {

bool readRecords(RecordFile& file, TProduct& buffer, ProductTable& into, int& count, FileContent& content,
                 int slice, const RecordProgress& progress)
{
    const unsigned long long expected = file.recordCount();
    if (expected < INT_MAX)
        into.reserveRows(static_cast<int>(expected) + 1);
    count = 0;
    bool pastCapacity = false;
    while (!file.eof()) {
        file.read(buffer);
        ++count;
        pastCapacity = pastCapacity || lengthPastCapacity(buffer);
        const ProductTextViews texts = decodeProductViews(buffer);
        for (int c = 0; c < ProductTable::kColumns; ++c)
            into.setCell(c, count, texts[static_cast<std::size_t>(c)]);
        if (count % slice == 0 && !progress(static_cast<std::uint64_t>(count))) {
            file.close();
            return false;
        }
    }
    content = pastCapacity || file.bytesAfterPosition() != 0 ? FileContent::MoreThanRecords : FileContent::Records;
    file.close();
    return true;
}

bool writeRecords(RecordFile& file, TProduct& buffer, const ProductTable& table, int recordCount, int slice,
                  const RecordProgress& progress, std::vector<std::pair<int, int>>& notWritten)
{
    notWritten.clear();
    int row = 1;
    for (; row <= recordCount || !table.cell(0, row).empty(); ++row) {
        ProductTextViews texts;
        for (int c = 0; c < ProductTable::kColumns; ++c) {
            texts[static_cast<std::size_t>(c)] = table.cell(c, row);
            if (texts[static_cast<std::size_t>(c)].size() > kProductFields[static_cast<std::size_t>(c)].capacity)
                notWritten.emplace_back(c, row);
        }
        encodeProduct(buffer, texts);
        file.write(buffer);
        if (row % slice == 0 && !progress(static_cast<std::uint64_t>(row)))
            return false;
    }
    // Cells typed in rows below the last one written are not in the file.
    for (; row < table.storedRows(); ++row)
        for (int c = 0; c < ProductTable::kColumns; ++c)
            if (!table.cell(c, row).empty())
                notWritten.emplace_back(c, row);
    return true;
}

}  // namespace core
