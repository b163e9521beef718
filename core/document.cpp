#include "document.h"

#include <algorithm>

#include "errors.h"

namespace core {

template <class Tell>
void Document::tell(Tell&& tell)
{
    for (DocumentListener* listener : listeners_)
        tell(*listener);
}

void Document::addListener(DocumentListener* listener)
{
    listeners_.push_back(listener);
}

void Document::removeListener(DocumentListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void Document::reset()
{
    ProductTable empty;
    table_.swap(empty);
    recordCount_ = 0;
    changeMark_ = 0;
    fileName_.clear();
}

void Document::setHeader(int column, std::string_view text)
{
    table_.setCell(column, 0, text);
}

void Document::openInto(ProductTable& loaded, int recordCount, const TableOnDisk& disk)
{
    table_.swap(loaded);
    recordCount_ = recordCount;
    changeMark_ = 0;
    tell([&](DocumentListener& l) { l.onDisk(*this, disk); });
}

void Document::written(const TableOnDisk& disk, bool saved)
{
    if (saved)
        changeMark_ = 0;
    tell([&](DocumentListener& l) { l.onDisk(*this, disk); });
}

void Document::recover(ProductTable& table, int recordCount, std::string fileName, const NotedFile& noted)
{
    for (int c = 0; c < ProductTable::kColumns; ++c)
        table.setCell(c, 0, table_.cell(c, 0));  // the header stays
    table_.swap(table);
    recordCount_ = recordCount;
    fileName_ = std::move(fileName);
    changeMark_ = kChangedMark;
    tell([&](DocumentListener& l) { l.recovered(*this, noted); });
}

void Document::setFileName(std::string fileName)
{
    if (fileName == fileName_)
        return;
    fileName_ = std::move(fileName);
    tell([&](DocumentListener& l) { l.renamed(*this); });
}

void Document::setCell(int column, int row, std::string_view text)
{
    if (row < 1)
        throw EListError(row);
    table_.setCell(column, row, text);
    changeMark_ = kChangedMark;
    tell([&](DocumentListener& l) { l.cellSet(*this, column, row); });
}

void Document::setRow(int row, const ProductTextViews& texts)
{
    if (row < 1)
        throw EListError(row);
    for (int c = 0; c < ProductTable::kColumns; ++c)
        table_.setCell(c, row, texts[static_cast<std::size_t>(c)]);
    tell([&](DocumentListener& l) { l.rowSet(*this, row); });
}

void Document::add(const ProductTextViews& texts)
{
    const int row = recordCount_ + 1;
    for (int c = 0; c < ProductTable::kColumns; ++c)
        table_.setCell(c, row, texts[static_cast<std::size_t>(c)]);
    recordCount_ = row;
    changeMark_ = kAddedMark;
    tell([&](DocumentListener& l) { l.added(*this); });
}

void Document::remove(int row)
{
    if (row < 1 || row > recordCount_)
        throw EListError(row - 1);
    table_.clearRow(row);
    table_.moveRowsUp(row, recordCount_);  // copyRow(r, r + 1) for r = row .. RecordCount - 1
    table_.clearRow(recordCount_);
    --recordCount_;
    changeMark_ = kChangedMark;
    tell([&](DocumentListener& l) { l.removed(*this, row); });
}

std::vector<std::uint32_t> Document::sort(FirstLetterOrder order, ProductTable::Reorder* reorder)
{
    std::vector<std::uint32_t> places;
    if (reorder)
        places = table_.apply(*reorder);
    changeMark_ = kChangedMark;
    tell([&](DocumentListener& l) { l.sorted(*this, order); });
    return places;
}

void Document::setChangeMark(int mark)
{
    changeMark_ = mark;
}

}  // namespace core
