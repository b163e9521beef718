// TStringGrid: a view of the product table. Row 0 is the fixed header row (cream); rows 1
// to 99 are shown below it and can be edited in place, each change of the editor's text
// reaching the table at once. Rows past 99 live in the table only.
#pragma once

#include <QTableView>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/product_table.h"

class QTimer;

namespace platform {

class GridModel;

class TStringGrid : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowCount = 100;                     // rows shown, the header included
    static constexpr std::size_t kRowsSettledAtOnce = 65536;  // a few milliseconds

    explicit TStringGrid(QWidget* parent = nullptr);

    core::ProductTable& table() { return table_; }
    const core::ProductTable& table() const { return table_; }

    std::string_view Cells(int column, int row) const { return table_.cell(column, row); }
    void setCells(int column, int row, std::string_view text);

    void setColumnWidths(const int (&widths)[core::ProductTable::kColumns]);

    // Redraws every shown cell after the table was changed behind the view's back. After a
    // reorder the rows are then settled while the window is idle, a slice at a time.
    void refresh();

    // Runs before the user's typing changes a cell (column, table row).
    std::function<void(int, int)> OnCellEditing;

    // Runs after the user's typing has changed a cell.
    std::function<void(int column, int row)> OnCellEdited;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    void settleSome();

    core::ProductTable table_;
    GridModel* model_;
    QTimer* settling_;
};

}  // namespace platform
