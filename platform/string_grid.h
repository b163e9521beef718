// TStringGrid: a view of the document's product table. Row 0 is the fixed header row (cream);
// rows 1 to 99 are shown below it and can be edited in place, each change of the editor's text
// reaching the document at once, as a grid edit. Rows past 99 live in the table only. It
// shows every change of the document as it is made.
#pragma once

#include <QTableView>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/document.h"
#include "core/product_table.h"

class QTimer;

namespace platform {

class GridModel;

class TStringGrid : public QTableView, private core::DocumentListener {
    Q_OBJECT
public:
    static constexpr int kRowCount = 100;                     // rows shown, the header included
    static constexpr std::size_t kRowsSettledAtOnce = 65536;  // a few milliseconds

    // A view of `document`, which must outlive it.
    TStringGrid(core::Document& document, QWidget* parent = nullptr);
    ~TStringGrid() override;

    const core::ProductTable& table() const { return document_.table(); }

    std::string_view Cells(int column, int row) const { return document_.cell(column, row); }
    // Row 0: the header. Any other row: a grid edit of the document, as if typed.
    void setCells(int column, int row, std::string_view text);

    void setColumnWidths(const int (&widths)[core::ProductTable::kColumns]);

    // Redraws every shown cell after the table was changed behind the view's back. After a
    // reorder the rows are then settled while the window is idle, a slice at a time.
    void refresh();

    // Ends the typing into a cell, if any: the editor closes, what it holds written.
    void finishEditing();

    // Runs before the user's typing changes a cell (column, table row).
    std::function<void(int, int)> OnCellEditing;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void settleSome();
    void showRow(int row);

    void changed(const core::Document& document, const core::DocumentChange& change) override;

    core::Document& document_;
    GridModel* model_;
    QTimer* settling_;
};

}  // namespace platform
