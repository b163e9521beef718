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

// What one change of the document did, told to every listener after it was made: the one value
// the grid, the journal, the menu's history items and the name list read.
struct DocumentChange {
    enum class Kind {
        Command,    // a command's step was done: `step`, the top of the history now
        Undo,       // `step` was undone; the history is as after it
        Redo,       // `step` was redone
        Renamed,    // CurrentFileName alone
        Writing,    // a save is about to write `disk->path` (nothing changed yet)
        OnDisk,     // the table is the file's now (opened or saved): `disk`
        Recovered,  // the table and its history were taken back from a journal: `noted`
    };
    Kind kind = Kind::Command;
    const Step* step = nullptr;
    bool typedOn = false;  // Command: a keystroke more in the cell edit that was the last step
    const TableOnDisk* disk = nullptr;
    const NotedFile* noted = nullptr;  // Recovered: what the file Save writes was, as the journal noted it
    std::int64_t lastChangeMs = 0;     // Recovered: when the last change it holds was made

    // Where the change shows: a cell (column, row), a whole row (column -1), or every row (row 0).
    int row() const;
    int column() const;
    bool changesTable() const { return kind != Kind::Renamed && kind != Kind::Writing; }
};

class DocumentListener {
public:
    virtual void changed(const Document& document, const DocumentChange& change) = 0;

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
    // What the file that Save writes (CurrentFileName) was when it was last read or written
    // here, for the question about another writer.
    const NotedFile& noted() const { return noted_; }

    void addListener(DocumentListener* listener);
    void removeListener(DocumentListener* listener);

    // Back to the start: an empty table, no file, no changes. Nothing is told.
    void reset();

    // The header row (row 0), which is no record and no change.
    void setHeader(int column, std::string_view text);

    // Open: `loaded` (rows 1 on; the header stays this one's) takes the place of the table,
    // which is given back in it; no changes. The file is noted as disk.noted says.
    void openInto(ProductTable& loaded, int recordCount, const TableOnDisk& disk);
    // A save wrote the table to disk.path: the journal begins again there. Where that is the
    // file CurrentFileName names (`current`), the history's clean position moves there and the
    // file is noted as disk.noted says; `saved` (Save, not Save As) clears the mark too. A cell
    // edit being typed ends there.
    void written(const TableOnDisk& disk, bool current, bool saved);
    // A table taken back from a journal takes the place of this one, given back in `table`,
    // with its RecordCount, file and history (the header row stays this one's); marked changed
    // unless the history is where the file was last opened or saved, or as `mark` says where the
    // journal noted one a window could have had. `lastChangeMs`: when the last change the
    // journal held was made.
    void recover(ProductTable& table, int recordCount, std::string fileName, const NotedFile& noted,
                 History history = History::unknownClean(), std::int64_t lastChangeMs = 0,
                 std::optional<int> mark = std::nullopt);
    // Gives the table (rows 1 on), RecordCount and history away, for a document that replayed
    // a journal: this one is empty after it. Nothing is told.
    void release(ProductTable& table, int& recordCount, History& history);

    // A save is about to write `path`: told first, so that what depends on the file there (the
    // journal's base) is made safe before it is replaced. Nothing changes.
    void willWrite(const std::string& path);

    // CurrentFileName changes alone (Open names the file it reads before reading it).
    void setFileName(std::string fileName);

    // The commands, each a step of the history.
    // A grid edit: the keystrokes into one cell until endCellEdit() are one step.
    void setCell(int column, int row, std::string_view text);
    void endCellEdit();
    void setRow(int row, const ProductTextViews& texts);        // Change, on the search page: ChangeMark 555
    // Change on another page writes nothing, and still marks the table changed.
    void markChanged() { changeMark_ = kChangedMark; }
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
    // A sort worked out and put in at once (for a replay; the window does the same in slices).
    void sortNow(FirstLetterOrder order);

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
    // A step the history does not hold, as a journal of an earlier release may name one: taken
    // in below the oldest step (to undo next, where none is done) or as the next to redo.
    // False where it cannot go there.
    bool learnStep(Step step, bool forward);

    // True while a turn builds a sort's new order: the step's places are lent to it until the
    // turn is done or given up, and the history cannot be written out whole meanwhile.
    bool placesLent() const { return placesLent_; }

    // Moves rows in memory to where reading them in order is quick (see ProductTable::settle).
    bool settle(std::size_t rows) noexcept { return table_.settle(rows); }
    bool unsettled() const { return table_.unsettled(); }

private:
    friend struct DocumentTestAccess;  // tests and benchmarks: tests/support/document_access.h

    void tell(const DocumentChange& change);

    std::size_t historyLimit() const;  // what the steps may hold: the table's size, 64 MB at least
    void push(Step&& step);
    void doStep(Step&& step);
    void markAfterStep();

    static inline std::size_t minHistoryLimit_ = History::kMinLimit;  // a test's may be smaller

    ProductTable table_;
    History history_;
    int recordCount_ = 0;
    int changeMark_ = 0;
    bool placesLent_ = false;
    std::string fileName_;
    NotedFile noted_;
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
