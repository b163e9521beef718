// TForm1's table and record commands: the total, the sorts, the name list and the found
// record, navigation, change, delete, and the add page.
#include "Unit1.h"

#include <QLabel>
#include <QTabWidget>

#include "Unit1_texts.h"
#include "core/number_text.h"
#include "core/numeric_filter.h"
#include "core/sort.h"
#include "core/spare_block.h"
#include "core/total.h"
#include "platform/bit_button.h"
#include "platform/decimal_separator.h"
#include "platform/desktop.h"
#include "platform/edit.h"
#include "platform/long_work.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"
#include "platform/text.h"

using namespace unit1;

namespace {

// The texts of five fields, as a record's.
struct FieldTexts {
    std::string texts[core::ProductTable::kColumns];
    operator core::ProductTextViews() const { return {texts[0], texts[1], texts[2], texts[3], texts[4]}; }
};

FieldTexts fieldTexts(platform::TEdit* const (&fields)[core::ProductTable::kColumns])
{
    FieldTexts f;
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        f.texts[c] = fields[c]->Text();
    return f;
}

using platform::toQt;

const char* const kFieldMissing = "Не заполнено одно из полей!";
const char* const kCurrency = "  рублей";
const char* const kTotalling = "Подсчёт общей стоимости…";
const char* const kSorting = "Сортировка…";

}  // namespace

// ---- Table commands ---------------------------------------------------------------------

void TForm1::Button1Click()
{
    const char separator = platform::DecimalSeparator();
    // In slices, so that a huge table shows progress; cancelled, the label stays as it was.
    platform::LongWork work(this, tr8(kTotalling), static_cast<unsigned long long>(std::max(RecordCount, 0)));
    double total = 0;
    for (int first = 1; first <= RecordCount;) {
        const int last = RecordCount - first < kSliceRecords ? RecordCount : first + kSliceRecords - 1;
        total = core::addValues(StringGrid1->table(), first, last, total, separator);
        if (!work.step(static_cast<unsigned long long>(last)))
            return;
        if (last == RecordCount)
            break;
        first = last + 1;
    }
    Label7->setText(toQt(core::FloatToStr(total, separator) + cp(kCurrency)));
    Label7->adjustSize();
    platform::announceText(Label7);
}

// Sorts the records; the name list keeps the order it had (its entry i reads row i + 1).
// The new order is worked out and built aside in slices, so that a huge table shows progress
// and a cancel changes nothing; then it is put in at once.
void TForm1::SortRecords(core::FirstLetterOrder order)
{
    core::FirstLetterSort sort(TableDocument.table(), RecordCount, order);
    const std::uint64_t total = sort.total() + sort.total() / 2;
    platform::LongWork work(this, tr8(kSorting), total);
    while (!sort.step(kSliceRecords))
        if (!work.step(sort.done()))
            return;
    std::vector<std::uint32_t> to = sort.takeDestinations();
    if (to.empty()) {
        TableDocument.sort(order, nullptr);  // nothing moves, yet the table was sorted
        return;
    }
    core::ProductTable::Reorder reorder = TableDocument.startReorder(1, std::move(to));
    while (!reorder.build(kSliceRecords))
        if (!work.step(sort.total() + reorder.done()))
            return;
    // The history keeps the places the rows went to; the list takes a copy, in kept memory.
    ComboBox1->keepItemsAcross(RecordCount, [&] {
        const std::vector<std::uint32_t>& to = TableDocument.sort(order, &reorder);
        std::vector<std::uint32_t> copy = core::takeSpareBlock(to.size());
        copy.assign(to.begin(), to.end());
        return copy;
    });
}

void TForm1::C1Click()
{
    // Descending under the caption "по возрастанию": the direction is this handler's, not the caption's.
    SortRecords(core::FirstLetterOrder::Descending);
}

void TForm1::N10Click()
{
    // Ascending under the caption "по убыванию": the direction is this handler's, not the caption's.
    SortRecords(core::FirstLetterOrder::Ascending);
}

// ---- Name list and record display ---------------------------------------------------------

void TForm1::NewComboBox()
{
    const int selected = ComboBox1->ItemIndex() + 1;
    const core::ProductTable* table = &TableDocument.table();
    ComboBox1->setItems(std::max(RecordCount, 0), [table](int i) { return table->cell(0, i + 1); });
    ComboBox1->setItemIndex(selected);
}

void TForm1::NewEdit()
{
    const int i = ComboBox1->ItemIndex();
    if (i < 0)
        return;
    const int row = i + 1;
    platform::TEdit* fields[] = {Edit1, Edit2, Edit3, Edit4, Edit5};
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        fields[c]->setText(std::string(StringGrid1->Cells(c, row)));
}

// ---- Navigation, change, delete -----------------------------------------------------------

void TForm1::Bt_LeftClick()
{
    if (ComboBox1->ItemIndex() == 0)
        ComboBox1->setItemIndex(RecordCount - 1);
    else
        ComboBox1->setItemIndex(ComboBox1->ItemIndex() - 1);
    NewEdit();
}

void TForm1::Bt_RigthClick()
{
    if (ComboBox1->ItemIndex() == RecordCount - 1)
        ComboBox1->setItemIndex(0);
    else
        ComboBox1->setItemIndex(ComboBox1->ItemIndex() + 1);
    NewEdit();
}

void TForm1::Bt_ChangeClick()
{
    const int i = ComboBox1->ItemIndex();
    if (i == -1)
        return;
    const int row = i + 1;
    if (PageControl1->currentWidget() == TabSheet2) {
        TableDocument.setRow(row, fieldTexts({Edit1, Edit2, Edit3, Edit4, Edit5}));  // ChangeMark: Bt_Change's Tag
    } else {
        NewEdit();
        TableDocument.markChanged();
    }
    NewComboBox();
    ComboBox1->setItemIndex(ComboBox1->ItemIndex() - 1);
}

void TForm1::Bt_DeleteClick()
{
    const int a = ComboBox1->ItemIndex();
    if (a == -1 || RecordCount <= 0)  // nothing but the start-up placeholder: no record to delete
        return;
    ComboBox1->Delete(a);
    TableDocument.remove(a + 1);  // the rows after it move up, the last one goes, RecordCount - 1
    Bt_Rigth->Click();
    if (RecordCount == 0) {
        for (platform::TEdit* field : {Edit1, Edit2, Edit3, Edit4, Edit5})
            field->setText(std::string());
    }
}

// ---- Add page ---------------------------------------------------------------------------

void TForm1::Bt_AddClick()
{
    for (platform::TEdit* required : {Edit6, Edit7, Edit8}) {
        if (required->Text().empty()) {
            platform::ShowMessage(cp(kFieldMissing));
            return;
        }
    }
    platform::TEdit* fields[] = {Edit6, Edit7, Edit8, Edit9, Edit10};
    TableDocument.add(fieldTexts(fields));  // RecordCount + 1, ChangeMark 55
    NewComboBox();
    for (platform::TEdit* field : fields)
        field->setText(std::string());
}

void TForm1::Edit6KeyPress(char& Key)
{
    if (Key == '\r')
        Edit7->setFocus();
}

void TForm1::Edit10KeyPress(char& Key)
{
    if (Key == '\r')
        Bt_Add->setFocus();
}

void TForm1::Edit7KeyPress(char& Key)
{
    NumericKeyPress(Edit7, Edit8, Key);
}

void TForm1::Edit8KeyPress(char& Key)
{
    NumericKeyPress(Edit8, Edit9, Key);
}

void TForm1::Edit9KeyPress(char& Key)
{
    NumericKeyPress(Edit9, Edit10, Key);
}

void TForm1::NumericKeyPress(platform::TEdit* field, QWidget* next, char& Key)
{
    if (Key == '\r') {
        next->setFocus();
        return;
    }
    const core::NumericKeyDecision decision =
        core::numericKey(field->Text(), field->SelStart(), Key, platform::DecimalSeparator());
    if (decision.newText) {
        field->setText(*decision.newText);
        field->setSelStart(decision.caret);
    }
    Key = decision.key;
}
