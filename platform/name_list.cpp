#include "name_list.h"

#include "name_list_model.h"
#include "undo_keys.h"

namespace platform {

namespace name_list_seam {
void setGathering(std::size_t entriesAtOnce, std::chrono::milliseconds after)
{
    initialsAtOnce = entriesAtOnce > 0 ? entriesAtOnce : kInitialsAtOnce;
    gatherAfter = after.count() >= 0 ? after : kGatherAfter;
}
}  // namespace name_list_seam


namespace {

// What Qt's line edit would take as typed text (it ignores Ctrl and Ctrl+Shift combinations).
bool typesText(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    const QChar c = text.at(0);
    return c.isPrint() || c.isHighSurrogate() || c.category() == QChar::Other_Format ||
           c.category() == QChar::Other_PrivateUse;
}

bool isPlainBackspace(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Backspace &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

}  // namespace

TNameList::TNameList(QWidget* parent) : QComboBox(parent), model_(new NameListModel(this))
{
    setEditable(true);
    // Our own completion replaces Qt's inline completer.
    const QPointer<QCompleter> builtIn = lineEdit()->completer();
    setCompleter(nullptr);
    delete builtIn.data();
    setModel(model_);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(8);
    // The place is set from outside; measuring a million names for a size hint would stall.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    if (auto* list = qobject_cast<QListView*>(view()))
        list->setUniformItemSizes(true);
    lineEdit()->setMaxLength(std::numeric_limits<int>::max());

    // Enter and leaving the field would otherwise select an entry whose text matches the
    // text box and report it as the user's choice.
    disconnect(lineEdit(), SIGNAL(returnPressed()), this, nullptr);
    disconnect(lineEdit(), SIGNAL(editingFinished()), this, nullptr);

    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { userEdited(); });
    // The user's choice from the list (mouse, keys in the dropped list, Up/Down, wheel).
    connect(this, &QComboBox::activated, this, [this] { fireChange(); });
}

int TNameList::ItemIndex() const
{
    return currentIndex();
}

void TNameList::setItemIndex(int index)
{
    if (index != currentIndex())
        setIndexQuietly(index);  // outside the list Qt selects nothing and empties the text
}

void TNameList::Add(std::string text)
{
    const int index = currentIndex();
    keepTextBox([&] { model_->append(text); }, index);
}

void TNameList::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    const int selected = currentIndex();
    const int after = selected == index ? -1 : selected > index ? selected - 1 : selected;
    keepTextBox([&] { model_->remove(index); }, after);
}

std::string TNameList::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw core::EListError(index);
    return std::string(model_->entry(index));
}

int TNameList::Count() const
{
    return model_->rowCount();
}

std::string TNameList::Text() const
{
    return fromQt(lineEdit()->text());
}

void TNameList::setText(const std::string& text)
{
    const QScopedValueRollback applying(applying_, true);
    lineEdit()->setText(toQt(text));
}

void TNameList::setItems(std::vector<std::string> names)
{
    bool whole = true;
    {
        const QSignalBlocker quiet(this);
        whole = model_->reset(names);
    }
    afterReset(whole);
}

void TNameList::setItems(int count, std::function<std::string_view(int)> name)
{
    {
        const QSignalBlocker quiet(this);
        model_->view(count, std::move(name));
    }
    afterReset(true);
}

void TNameList::keepItems()
{
    model_->keep();
}

void TNameList::keepItemsAcross(int count, const std::function<std::vector<std::uint32_t>()>& reorder)
{
    model_->followMove(count, reorder);
}

void TNameList::afterReset(bool whole)
{
    {
        const QSignalBlocker quiet(this);
        QComboBox::setCurrentIndex(-1);  // a reset makes Qt select the first entry
    }
    if (!lineEdit()->text().isEmpty())
        setText({});
    if (!whole)
        throw core::Exception("Unable to insert a line");
}

bool TNameList::indexing() const
{
    return model_->gathering();
}

std::vector<std::string> TNameList::items() const
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        names.emplace_back(model_->entry(i));
    return names;
}

void TNameList::setIndexQuietly(int index)
{
    const QSignalBlocker quiet(this);
    const QScopedValueRollback applying(applying_, true);
    QComboBox::setCurrentIndex(index);
}

// Runs a change of the entries and undoes what Qt does of its own accord when rows come and
// go: selecting another entry, and rewriting the text box.
void TNameList::keepTextBox(const std::function<void()>& change, int indexAfter)
{
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->hasSelectedText() ? static_cast<int>(edit->selectionStart()) : -1;
    const int selLength = edit->hasSelectedText() ? static_cast<int>(edit->selectionLength()) : 0;
    {
        const QSignalBlocker quiet(this);
        const QScopedValueRollback applying(applying_, true);
        change();
        if (currentIndex() != indexAfter)
            QComboBox::setCurrentIndex(indexAfter);
    }
    if (edit->text() != text) {
        setText(fromQt(text));
        if (selStart >= 0 && cursor == selStart)
            edit->setSelection(selStart + selLength, -selLength);
        else if (selStart >= 0)
            edit->setSelection(selStart, selLength);
        else
            edit->setCursorPosition(cursor);
    }
}

core::NameBoxState TNameList::textBoxState() const
{
    const QLineEdit* edit = lineEdit();
    core::NameBoxState state;
    state.text = fromQt(edit->text());
    if (edit->hasSelectedText()) {
        state.selStart = static_cast<int>(edit->selectionStart());
        state.selEnd = static_cast<int>(edit->selectionEnd());
    } else {
        state.selStart = state.selEnd = edit->cursorPosition();
    }
    state.itemIndex = currentIndex();
    return state;
}

bool TNameList::event(QEvent* event)
{
    return undo_keys::claim(event) || QComboBox::event(event);
}

void TNameList::keyPressEvent(QKeyEvent* event)
{
    if (!typeKey(event))
        QComboBox::keyPressEvent(event);
}

void TNameList::inputMethodEvent(QInputMethodEvent* event)
{
    if (!typeCommitted(event))
        QComboBox::inputMethodEvent(event);
}

// Keys sent to the text box itself rather than through the list.
bool TNameList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit()) {
        if (undo_keys::claim(event))
            return true;
        if (event->type() == QEvent::KeyPress)
            return typeKey(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::InputMethod)
            return typeCommitted(static_cast<QInputMethodEvent*>(event));
    }
    return QComboBox::eventFilter(watched, event);
}

bool TNameList::typeKey(QKeyEvent* event)
{
    if (lineEdit()->isReadOnly())
        return false;
    if (undo_keys::apply(lineEdit(), event)) {  // an edit the completion passes on
    } else if (isPlainBackspace(event)) {
        typeByte(core::kBackspace);
    } else if (typesText(event)) {
        for (char32_t codePoint : event->text().toUcs4())
            typeByte(core::unicodeToCp1251(codePoint));
    } else {
        return false;
    }
    event->accept();
    return true;
}

// Text committed by an input method is typed text too; an edit still being composed is not.
bool TNameList::typeCommitted(QInputMethodEvent* event)
{
    if (lineEdit()->isReadOnly() || event->commitString().isEmpty() || !event->preeditString().isEmpty() ||
        event->replacementLength() != 0)
        return false;
    for (char32_t codePoint : event->commitString().toUcs4())
        typeByte(core::unicodeToCp1251(codePoint));
    event->accept();
    return true;
}

void TNameList::typeByte(char key)
{
    const core::NameBoxState before = textBoxState();
    const core::CompletionResult result = core::completeKey(
        before, key, [this](int i) { return model_->entry(i); },
        [this](std::string_view prefix) { return model_->find(prefix); });
    if (!result.handled)
        return;
    apply(before, result.state, key);
    if (result.fireChange)
        fireChange();
}

void TNameList::apply(const core::NameBoxState& before, const core::NameBoxState& after, char key)
{
    QLineEdit* edit = lineEdit();
    const QScopedValueRollback applying(applying_, true);
    const std::string typedIn = before.text.substr(0, static_cast<std::size_t>(before.selStart)) + key +
                                before.text.substr(static_cast<std::size_t>(before.selEnd));
    if (after.itemIndex == before.itemIndex && after.selStart == after.selEnd &&
        after.selStart == before.selStart + 1 && after.text == typedIn) {
        // Plain typing: through the line edit, so that undo can take it back.
        edit->insert(toQt(std::string(1, key)));
    } else {
        if (after.itemIndex != currentIndex()) {
            const QSignalBlocker quiet(this);
            QComboBox::setCurrentIndex(after.itemIndex);
        }
        const QString text = toQt(after.text);
        if (edit->text() != text)
            edit->setText(text);
        if (after.selEnd > after.selStart) {
            edit->setSelection(after.selStart, after.selEnd - after.selStart);
        } else {
            edit->deselect();
            edit->setCursorPosition(after.selStart);
        }
    }
}

// An edit that the completion passes on: Delete, cut, paste, undo, dropping text.
void TNameList::userEdited()
{
    if (applying_)
        return;
    // Characters the code page cannot hold become '?', as the rest of the program sees them.
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const std::string bytes = fromQt(text);
    if (toQt(bytes) != text) {
        const int cursor = static_cast<int>(fromQt(text.left(edit->cursorPosition())).size());
        setText(bytes);
        edit->setCursorPosition(cursor);
    }
    fireChange();
}

void TNameList::fireChange()
{
    if (!OnChange)
        return;
    const std::function<void()> handler = OnChange;  // the handler may replace OnChange
    guarded(handler);
}

}  // namespace platform
