// TForm1's undo and redo: the Правка menu's first two items.
#include "Unit1_history.h"

#include <algorithm>

#include "Unit1_texts.h"
#include "platform/edit.h"
#include "platform/long_work.h"
#include "platform/menu_item.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"

using namespace unit1;

namespace {

const char* const kUndo = "Отменить";
const char* const kRedo = "Повторить";
const char* const kUndoingSort = "Отмена сортировки…";
const char* const kRedoingSort = "Повтор сортировки…";

// What the step was, as the items name it: "Отменить удаление".
const char* stepName(core::StepKind kind)
{
    switch (kind) {
    case core::StepKind::Add:
        return "добавление";
    case core::StepKind::Change:
        return "изменение";
    case core::StepKind::Delete:
        return "удаление";
    case core::StepKind::Sort:
        return "сортировку";
    case core::StepKind::CellEdit:
        return "правку ячейки";
    }
    return "";
}

}  // namespace

TForm1::HistoryItems::HistoryItems(TForm1* form) : form_(form)
{
    TableDocument.addListener(this);
    update();
}

TForm1::HistoryItems::~HistoryItems()
{
    TableDocument.removeListener(this);
}

void TForm1::HistoryItems::update()
{
    const core::History& history = TableDocument.history();
    const auto caption = [](const char* verb, bool can, const core::Step* step) {
        QString text = tr8(verb);
        if (can)
            text += QLatin1Char(' ') + tr8(stepName(step->kind));
        return text;
    };
    form_->N12->setText(caption(kUndo, history.canUndo(), history.canUndo() ? &history.toUndo() : nullptr));
    form_->N12->setEnabled(history.canUndo());
    form_->N13->setText(caption(kRedo, history.canRedo(), history.canRedo() ? &history.toRedo() : nullptr));
    form_->N13->setEnabled(history.canRedo());
}

void TForm1::N12Click()
{
    TurnHistory(false);
}

void TForm1::N13Click()
{
    TurnHistory(true);
}

void TForm1::TurnHistory(bool forward)
{
    const core::History& history = TableDocument.history();
    if (!(forward ? history.canRedo() : history.canUndo()))
        return;
    // Typing still open in a cell is a step of its own, and ends here.
    StringGrid1->finishEditing();
    core::Document::Turn turn = forward ? TableDocument.startRedo() : TableDocument.startUndo();
    if (core::ProductTable::Reorder* reorder = turn.reorder()) {
        // The rows' places are built aside in slices; cancelled, nothing changed.
        platform::LongWork work(this, tr8(forward ? kRedoingSort : kUndoingSort), reorder->total());
        while (!reorder->build(kSliceRecords))
            if (!work.step(reorder->done()))
                return;
    }
    int touched = TableDocument.finish(turn);
    // A Delete redone: its record is gone again, and the one before it is shown (the first
    // when it was the first), as after an Add undone.
    if (forward && TableDocument.history().toUndo().kind == core::StepKind::Delete)
        touched = std::max(touched - 1, 1);
    const int row = std::min(touched, RecordCount);

    // The name list as after an Open, the record the step touched shown (the one before it
    // when it is gone); the page shown stays.
    const core::ProductTable* table = &TableDocument.table();
    ComboBox1->setItems(std::max(RecordCount, 0), [table](int i) { return table->cell(0, i + 1); });
    ComboBox1->setItemIndex(row - 1);
    if (row >= 1) {
        NewEdit();
    } else {
        for (platform::TEdit* field : {Edit1, Edit2, Edit3, Edit4, Edit5})
            field->setText(std::string());
    }
}
