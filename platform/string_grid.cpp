#include "string_grid.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTimer>
#include <limits>

#include "error_guard.h"
#include "long_work.h"
#include "text.h"
#include "undo_keys.h"

namespace platform {

// Model rows 0..98 are table rows 1..99; the horizontal header shows table row 0.
class GridModel : public QAbstractTableModel {
public:
    explicit GridModel(TStringGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The row count is fixed, however many records the document holds: table row 0 is left out
        // because the header shows it.
        return parent.isValid() ? 0 : TStringGrid::kRowCount - 1;
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : core::ProductTable::kColumns;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return toQt(grid_->Cells(index.column(), index.row() + 1));
        return {};
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole)
            return false;
        // The editor still shows the refused text. Each later change offers the whole text again,
        // not only the new letter, so the cell catches up then.
        if (LongWork::running())
            return false;  // the table is being read or reordered
        const std::string text = fromQt(value.toString());
        // Compared after conversion to the table's bytes. This also stops the editor's first
        // filling, which arrives as a text change, from counting as an edit.
        if (text == grid_->Cells(index.column(), index.row() + 1))
            return false;
        // The handler runs before the write, so it still finds the old text in the cell; when
        // guarded returns false, the cell is left alone.
        if (grid_->OnCellEditing && !guarded([&] { grid_->OnCellEditing(index.column(), index.row() + 1); }))
            return false;
        // No dataChanged is emitted here: it comes from cellSet, once the document reports the
        // write.
        guarded([&] { grid_->setCells(index.column(), index.row() + 1, text); });
        return true;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::DisplayRole)
            return toQt(grid_->Cells(section, 0));
        if (role == Qt::BackgroundRole)
            return QColor(255, 251, 240);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
    }

    void refresh()
    {
        emit headerDataChanged(Qt::Horizontal, 0, core::ProductTable::kColumns - 1);
        // The grid's size never changes, so announcing all cells is enough. A model reset would
        // also drop the selection and close an open editor.
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }

private:
    TStringGrid* grid_;
};

namespace {

// Every change of the editor's text is written into the cell at once, its own undo and redo
// too, whose keys are the editor's.
class LiveDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setMaxLength(std::numeric_limits<int>::max());
            undo_keys::keepIn(line);
            auto* model = const_cast<QAbstractItemModel*>(index.model());
            const QPersistentModelIndex target(index);
            connect(line, &QLineEdit::textChanged, line, [model, target](const QString& text) {
                if (target.isValid())
                    model->setData(target, text, Qt::EditRole);
            });
        }
        return editor;
    }

    // The cell changes with each keystroke, and the view hands the change back: an editor that
    // already shows it keeps its text, and with it its own undo of the typing.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // QLineEdit::setText clears the undo history and moves the cursor to the end, so it must
        // not run for a text already shown.
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && line->text() == index.data(Qt::EditRole).toString())
            return;
        QStyledItemDelegate::setEditorData(editor, index);
    }
};

}  // namespace

TStringGrid::TStringGrid(core::Document& document, QWidget* parent)
    : QTableView(parent), document_(document), model_(new GridModel(this)), settling_(new QTimer(this))
{
    document_.addListener(this);
    settling_->setInterval(0);
    connect(settling_, &QTimer::timeout, this, &TStringGrid::settleSome);
    setModel(model_);
    setItemDelegate(new LiveDelegate(this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->setMinimumSectionSize(20);
    horizontalHeader()->setFixedHeight(20);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The header's cream is its own, whatever the colour scheme, and so is the dark text that
    // reads on it: a dark scheme's light text would not.
    horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(255,251,240); color: black;"
                       " padding-left: 2px; border: 0px; border-right: 1px solid gray;"
                       " border-bottom: 1px solid gray; }"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabKeyNavigation(true);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
}

TStringGrid::~TStringGrid()
{
    document_.removeListener(this);
}

void TStringGrid::setCells(int column, int row, std::string_view text)
{
    if (row == 0) {
        document_.setHeader(column, text);
        // cellSet passes over row 0, so the header's redraw is announced here.
        emit model_->headerDataChanged(Qt::Horizontal, column, column);
    } else {
        document_.setCell(column, row, text);
    }
}

// All the typing in one cell, from its editor opening to its closing, is one step to undo.
void TStringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
    document_.endCellEdit();
}

void TStringGrid::finishEditing()
{
    if (state() != EditingState)
        return;
    // While a cell is edited, indexWidget gives its editor. It is committed before it is closed,
    // and NoHint keeps a neighbouring cell from opening next.
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void TStringGrid::showRow(int row)
{
    // Table row 1 is model row 0. The header row and rows past the last one shown are skipped, as
    // the document may report either.
    if (row >= 1 && row < kRowCount)
        emit model_->dataChanged(model_->index(row - 1, 0), model_->index(row - 1, core::ProductTable::kColumns - 1));
}

// What the change touched: its cell or row, or every row shown.
void TStringGrid::changed(const core::Document&, const core::DocumentChange& change)
{
    if (!change.changesTable())
        return;
    const int row = change.row();
    if (row == 0)
        refresh();
    else if (change.column() < 0)
        showRow(row);
    else if (row < kRowCount)
        emit model_->dataChanged(model_->index(row - 1, change.column()), model_->index(row - 1, change.column()));
}

void TStringGrid::setColumnWidths(const int (&widths)[core::ProductTable::kColumns])
{
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        setColumnWidth(c, widths[c]);
}

void TStringGrid::refresh()
{
    model_->refresh();
    // The timer repeats until settleSome stops it, so one start is enough.
    if (document_.unsettled() && !settling_->isActive())
        settling_->start();
}

// Long work reads the table between its slices: the rows stay put until it is over.
void TStringGrid::settleSome()
{
    // The timer is left running, so the next turn simply looks again.
    if (LongWork::running())
        return;
    if (!document_.settle(kRowsSettledAtOnce))
        settling_->stop();
}

// Tab walks right and on to the next row; past the last shown row it starts at row 1 again.
QModelIndex TStringGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action != MoveNext && action != MovePrevious)
        return QTableView::moveCursor(action, modifiers);
    const int columns = model_->columnCount();
    const int cells = model_->rowCount() * columns;
    QModelIndex current = currentIndex();
    int position = current.isValid() ? current.row() * columns + current.column() : -1;
    // Cells are numbered row by row. With 4 columns and 99 rows there are 396: from the last, 395
    // + 1 + 396 = 792 leaves 0, the first cell; backwards from 0, 395 + 396 = 791 leaves 395. With
    // no current cell, -1 makes Tab begin at 0.
    position = (position + (action == MoveNext ? 1 : cells - 1) + cells) % cells;
    return model_->index(position / columns, position % columns);
}

}  // namespace platform
