// TNameList: the editable drop-down list of product names, with incremental completion of
// typed text and an OnChange that fires for the user's actions only, never for the program's.
// Its text box's undo and redo keys are its own (undo_keys.h).
#pragma once

#include <QComboBox>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/completion.h"

namespace platform {

class NameListModel;

class TNameList : public QComboBox {
    Q_OBJECT
public:
    explicit TNameList(QWidget* parent = nullptr);

    int ItemIndex() const;              // -1 when none
    void setItemIndex(int index);       // never fires OnChange
    void Add(std::string text);         // appends; selection and text unchanged
    void Delete(int index);             // later entries move down; the text stays
    std::string Item(int index) const;  // throws core::EListError outside the list
    int Count() const;
    std::string Text() const;  // the text box, Windows-1251
    void setText(const std::string& text);
    // The entries become `names`, in one step, with nothing selected and the text box empty.
    void setItems(std::vector<std::string> names);
    // The same with the names name(0) to name(count - 1), read through `name` whenever they
    // are needed, not copied: the list shows the source as it is. Before the source changes
    // in a way the list must not follow, keepItems() takes the copy. Completion remembers the
    // first letters: a changed name is followed only through setItems() again.
    void setItems(int count, std::function<std::string_view(int)> name);
    void keepItems();
    // Runs `reorder`, which moves the source's entries 0..count-1 (entry result[i] then reads
    // what entry i read before), and goes on showing the entries as they were, without a
    // copy when the move covers them all.
    void keepItemsAcross(int count, const std::function<std::vector<std::uint32_t>()>& reorder);
    std::vector<std::string> items() const;  // a copy of the entries
    // Completion keeps the entries' first letters, gathered while the window is idle after
    // setItems(); true until they all are. Typing meanwhile reads the entries not gathered yet.
    bool indexing() const;

    std::function<void()> OnChange;  // runs through platform::guarded

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool typeKey(QKeyEvent* event);
    bool typeCommitted(QInputMethodEvent* event);
    void typeByte(char key);
    void apply(const core::NameBoxState& before, const core::NameBoxState& after, char key);
    core::NameBoxState textBoxState() const;
    void setIndexQuietly(int index);
    void afterReset(bool whole);
    void keepTextBox(const std::function<void()>& change, int indexAfter);
    void userEdited();
    void fireChange();

    NameListModel* model_;
    bool applying_ = false;  // our own changes of the text box are no user edits
};

// For tests: how many entries' first letters one idle turn gathers, and how long after a
// rebuild the first turn comes (0 and a negative time: as the program does).
namespace name_list_seam {
void setGathering(std::size_t entriesAtOnce, std::chrono::milliseconds after);
}

}  // namespace platform
