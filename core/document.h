// The one document of the window: the product table with its RecordCount, the file it belongs
// to (CurrentFileName) and the unsaved-change mark (ChangeMark). It changes only through its
// operations, one for each command, and tells its listeners what each changed: the journal
// keeps every change that way, so that no command has to remember to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_identity.h"
#include "history.h"
#include "product_record.h"
#include "product_table.h"
#include "sort.h"

namespace core {

class Document;

// What the table is on disk after an Open or a Save, where the journal begins again.
struct TableOnDisk {
    std::string path;       // the file read or written
    FileIdentity identity;  // what it is now
    NotedFile noted;        // what the file Save writes was when last read or written
    // Cells (column, row) that the file does not hold as the table does: texts cut to their
    // field, cells in rows after the last one written.
    std::vector<std::pair<int, int>> notWritten;
};

// Told of each change after it was made; reads what it needs from the document.
class DocumentListener {
public:
    // A grid edit; `typedOn`: a keystroke more in the cell edit that was the last step.
    virtual void cellSet(const Document& document, int column, int row, bool typedOn) = 0;
    virtual void rowSet(const Document& document, int row) = 0;               // Change
    virtual void added(const Document& document) = 0;                         // Add: the last record
    virtual void removed(const Document& document, int row) = 0;              // Delete
    virtual void sorted(const Document& document, FirstLetterOrder order) = 0;
    // `step` was undone (forward false) or redone; the history is as after it.
    virtual void turned(const Document& document, const Step& step, bool forward) = 0;
    virtual void renamed(const Document& document) = 0;  // CurrentFileName alone
    // The table is the file's now (opened or saved): what was journaled is done with.
    virtual void onDisk(const Document& document, const TableOnDisk& disk) = 0;
    // The table was taken back from a journal, with its history: journaled whole, as the base
    // of what follows.
    virtual void recovered(const Document& document, const NotedFile& noted) = 0;

protected:
    ~DocumentListener() = default;
};

class Document {
public:
    static constexpr int kAddedMark = 55;     // ChangeMark after Add
    static constexpr int kChangedMark = 555;  // after Change (Bt_Change's Tag) and every other change

    const ProductTable& table() const { return table_; }
    std::string_view cell(int column, int row) const { return table_.cell(column, row); }
    const int& recordCount() const { return recordCount_; }
    const int& changeMark() const { return changeMark_; }
    const std::string& fileName() const { return fileName_; }
    const History& history() const { return history_; }

    void addListener(DocumentListener* listener);
    void removeListener(DocumentListener* listener);

    // Back to the start: an empty table, no file, no changes. Nothing is told.
    void reset();

    // The header row (row 0), which is no record and no change.
    void setHeader(int column, std::string_view text);

    // Open: `loaded` (rows 1 on, its header as this one's) takes the place of the table, which
    // is given back in it; no changes.
    void openInto(ProductTable& loaded, int recordCount, const TableOnDisk& disk);
    // A save wrote the table to disk.path: the journal begins again there; `saved` (Save, not
    // Save As) clears the mark. A cell edit being typed ends there.
    void written(const TableOnDisk& disk, bool saved);
    // A table taken back from a journal takes the place of this one, given back in `table`,
    // with its RecordCount, file and history; marked changed unless the history is where the
    // file was last opened or saved.
    void recover(ProductTable& table, int recordCount, std::string fileName, const NotedFile& noted,
                 History history = History::unknownClean());

    // CurrentFileName changes alone (Open names the file it reads before reading it).
    void setFileName(std::string fileName);

    // The commands, each a step of the history.
    // A grid edit: the keystrokes into one cell until endCellEdit() are one step.
    void setCell(int column, int row, std::string_view text);
    void endCellEdit();
    void setRow(int row, const ProductTextViews& texts);        // Change, on the search page
    void add(const ProductTextViews& texts);                    // Add: record RecordCount+1
    void remove(int row);                                       // Delete: the rows after it move up
    // A new order of the rows built aside while the table reads as before (ProductTable's).
    ProductTable::Reorder startReorder(int first, std::vector<std::uint32_t> to)
    {
        return table_.startReorder(first, std::move(to));
    }
    // A sort: the records take the order `reorder` (built for this table) holds, or stay where
    // they are when it is null (nothing to move); gives back the reorder's places.
    const std::vector<std::uint32_t>& sort(FirstLetterOrder order, ProductTable::Reorder* reorder);
    void setChangeMark(int mark);

    // Undo and redo. A turn takes one step back (undo) or forward (redo). A sort step that
    // moves rows has a reorder to build first, a slice at a time while the table reads as
    // before; finish() builds what is left and puts it in. A turn not finished changes nothing.
    class Turn;
    Turn startUndo();
    Turn startRedo();
    // Does the turn; gives the row the step touched (1 for a sort).
    int finish(Turn& turn);
    int undo();
    int redo();

    // Moves rows in memory to where reading them in order is quick (see ProductTable::settle).
    bool settle(std::size_t rows) noexcept { return table_.settle(rows); }
    bool unsettled() const { return table_.unsettled(); }

private:
    template <class Tell>
    void tell(Tell&& tell);

    std::size_t historyLimit() const;  // what the steps may hold: the table's size, 64 MB at least
    void push(Step&& step);
    void doStep(Step&& step);
    void markAfterStep();

    ProductTable table_;
    History history_;
    int recordCount_ = 0;
    int changeMark_ = 0;
    std::string fileName_;
    std::vector<DocumentListener*> listeners_;
};

class Document::Turn {
public:
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

    // The new order of the rows to build, for a sort step that moves them; else null.
    ProductTable::Reorder* reorder() { return reorder_ ? &*reorder_ : nullptr; }

private:
    friend class Document;
    Turn(Document& document, bool forward);
    Step& step() const;

    Document& document_;
    bool forward_;
    std::optional<ProductTable::Reorder> reorder_;
};

}  // namespace core
