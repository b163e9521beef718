#include "name_list.h"

#include <QAbstractListModel>
#include <QCompleter>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/codepage.h"
#include "core/errors.h"
#include "core/spare_block.h"
#include "error_guard.h"
#include "long_work.h"
#include "text.h"

namespace platform {

namespace {
// The first letters are gathered while idle: at most this many entries a turn (a few
// milliseconds), the first turn only once the window has been idle this long after a rebuild,
// so that a command that rebuilds the list shows its outcome first.
constexpr std::size_t kInitialsAtOnce = 262144;
constexpr std::chrono::milliseconds kGatherAfter{20};
std::size_t initialsAtOnce = kInitialsAtOnce;
std::chrono::milliseconds gatherAfter = kGatherAfter;
}  // namespace

namespace name_list_seam {
void setGathering(std::size_t entriesAtOnce, std::chrono::milliseconds after)
{
    initialsAtOnce = entriesAtOnce > 0 ? entriesAtOnce : kInitialsAtOnce;
    gatherAfter = after.count() >= 0 ? after : kGatherAfter;
}
}  // namespace name_list_seam

// The entries, as Windows-1251 texts converted only when a row is drawn, so a million names
// cost no Qt items. They are either read where they live (a source: the product table's
// names), so that the list keeps no copy, or kept here, one after another in one block.
// After the source has been put in another order, the entries read it through a mapping of
// 4 bytes an entry rather than a copy.
class NameListModel : public QAbstractListModel {
public:
    explicit NameListModel(QObject* parent) : QAbstractListModel(parent), gathering_(new QTimer(this))
    {
        gathering_->setSingleShot(true);
        connect(gathering_, &QTimer::timeout, this, [this] { gatherSome(); });
    }

    static constexpr std::size_t kMaxEntries = std::numeric_limits<int>::max();

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count_; }

    std::string_view entry(int i) const
    {
        if (source_)
            return source_(sourceIndex(i));
        const std::size_t begin = i == 0 ? 0 : ends_[static_cast<std::size_t>(i) - 1];
        return std::string_view(text_).substr(begin, ends_[static_cast<std::size_t>(i)] - begin);
    }

    // The lowest entry that begins with `prefix` (case folded), or -1. Only the entries whose
    // first letter matches are read: the first letters are kept here, one byte an entry,
    // gathered while the window is idle after the entries were set. The entries not gathered
    // yet are read one by one, and their first letters kept on the way.
    int find(std::string_view prefix)
    {
        if (prefix.empty())
            return count_ > 0 ? 0 : -1;
        const unsigned char wanted = core::foldCase1251(static_cast<unsigned char>(prefix[0]));
        for (auto at = initials_.begin(); (at = std::find(at, initials_.end(), wanted)) != initials_.end();
             ++at) {
            const auto i = static_cast<int>(at - initials_.begin());
            if (core::startsWithNoCase1251(entry(i), prefix))
                return i;
        }
        const bool keep = roomForInitials();
        for (auto i = static_cast<int>(initials_.size()); i < count_; ++i) {
            const std::string_view name = entry(i);
            const unsigned char first = initial(name);
            if (keep)
                initials_.push_back(first);
            if (first == wanted && core::startsWithNoCase1251(name, prefix))
                return i;
        }
        return -1;
    }

    // True while first letters are still to be gathered.
    bool gathering() const { return initials_.size() < static_cast<std::size_t>(count_); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole)
            return toQt(entry(index.row()));
        return {};
    }

    // From here on the entries are kept here, as they read now.
    void keep()
    {
        if (!source_)
            return;
        store(static_cast<std::size_t>(count_), [this](std::size_t i) { return entry(static_cast<int>(i)); });
    }

    // `reorder` moves the source's entries 0..count-1: entry i goes to result[i]. The entries
    // stay as they read now, through the mapping when the move covers them all, else through
    // keep(). Should `reorder` throw, nothing changes.
    void followMove(int count, const std::function<std::vector<std::uint32_t>()>& reorder)
    {
        if (count <= 0) {
            core::keepSpareBlock(reorder());
            return;
        }
        if (!source_ || count != count_) {
            keep();
            core::keepSpareBlock(reorder());
            return;
        }
        std::vector<std::uint32_t> to = reorder();
        const auto n = static_cast<std::size_t>(count);
        if (to.size() != n || std::any_of(to.begin(), to.end(), [n](std::uint32_t t) { return t >= n; }))
            throw std::logic_error("a move of the list's source that is no permutation");
        if (map_.empty()) {
            map_ = std::move(to);
        } else {
            for (std::uint32_t& at : map_)
                at = to[at];
            core::keepSpareBlock(std::move(to));
        }
    }

    void append(std::string_view text)
    {
        if (static_cast<std::size_t>(count_) >= kMaxEntries)
            throw core::Exception("Unable to insert a line");
        try {
            keep();
            ends_.reserve(ends_.size() + 1);
            text_.reserve(text_.size() + text.size());
        } catch (const std::bad_alloc&) {
            throw core::Exception("Unable to insert a line");
        }
        const int row = count_;
        const bool allGathered = !gathering();
        if (allGathered && initials_.size() == initials_.capacity()) {
            try {
                initials_.reserve(initials_.size() + initials_.size() / 2 + 1);
            } catch (const std::bad_alloc&) {
                throw core::Exception("Unable to insert a line");
            }
        }
        beginInsertRows({}, row, row);
        text_.append(text);
        ends_.push_back(text_.size());
        ++count_;
        if (allGathered)
            initials_.push_back(initial(text));  // else the gathering comes to it
        endInsertRows();
    }

    // A source's entries after `row` move down with the source's rows (the table's Delete).
    void remove(int row)
    {
        if (!map_.empty())
            keep();  // the source's row may be any entry's
        beginRemoveRows({}, row, row);
        if (static_cast<std::size_t>(row) < initials_.size())
            initials_.erase(initials_.begin() + row);
        if (!source_) {
            const auto r = static_cast<std::size_t>(row);
            const std::size_t begin = r == 0 ? 0 : ends_[r - 1];
            const std::size_t length = ends_[r] - begin;
            text_.erase(begin, length);
            ends_.erase(ends_.begin() + row);
            for (std::size_t i = r; i < ends_.size(); ++i)
                ends_[i] -= length;
        }
        --count_;
        endRemoveRows();
    }

    // Returns false when the names had to be cut at the most the list can hold.
    bool reset(const std::vector<std::string>& names)
    {
        const bool whole = names.size() <= kMaxEntries;
        const std::size_t n = std::min(names.size(), kMaxEntries);
        beginResetModel();
        store(n, [&names](std::size_t i) { return std::string_view(names[i]); });
        count_ = static_cast<int>(n);
        restartGathering();
        endResetModel();
        return whole;
    }

    // The entries become name(0) to name(count - 1), read where they live.
    void view(int count, std::function<std::string_view(int)> name)
    {
        beginResetModel();
        source_ = std::move(name);
        dropMap();
        count_ = std::max(count, 0);
        std::string().swap(text_);
        std::vector<std::size_t>().swap(ends_);
        restartGathering();
        endResetModel();
    }

private:
    // The entries are new: their first letters are gathered afresh, beginning once the window
    // has been idle a moment.
    void restartGathering()
    {
        std::vector<unsigned char>().swap(initials_);
        if (count_ > 0)
            gathering_->start(gatherAfter);
        else
            gathering_->stop();
    }

    // One turn of gathering. Long work reads the source between its slices, and the window's
    // idle moments are its own then: the gathering waits.
    void gatherSome()
    {
        if (!gathering())
            return;
        if (LongWork::running()) {
            gathering_->start(kGatherAfter);  // a look now and then
            return;
        }
        if (!roomForInitials())
            return;  // without the memory for them, searches read the entries
        const std::size_t end = std::min(static_cast<std::size_t>(count_), initials_.size() + initialsAtOnce);
        for (std::size_t i = initials_.size(); i < end; ++i)
            initials_.push_back(initial(entry(static_cast<int>(i))));
        if (gathering())
            gathering_->start(0);
    }

    // Room for all the entries' first letters, so that keeping them never moves them.
    bool roomForInitials()
    {
        try {
            initials_.reserve(static_cast<std::size_t>(count_));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Entries 0 to n - 1 become name(i), kept here one after another; the source is dropped.
    void store(std::size_t n, const std::function<std::string_view(std::size_t)>& name)
    {
        std::string text;
        std::vector<std::size_t> ends;
        ends.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            text.append(name(i));
            ends.push_back(text.size());
        }
        text_ = std::move(text);
        ends_ = std::move(ends);
        source_ = nullptr;
        dropMap();
    }

    // The mapping's memory serves the next sort.
    void dropMap() noexcept
    {
        core::keepSpareBlock(std::move(map_));
        map_.clear();
    }

    // An entry's first letter, folded: only a search for that letter reads the entry. An empty
    // entry gets the fold of byte 0 and is read and passed over by such a search.
    static unsigned char initial(std::string_view entry)
    {
        return core::foldCase1251(entry.empty() ? 0 : static_cast<unsigned char>(entry[0]));
    }

    int sourceIndex(int i) const
    {
        return map_.empty() ? i : static_cast<int>(map_[static_cast<std::size_t>(i)]);
    }

    std::function<std::string_view(int)> source_;  // empty: the entries are kept here
    std::vector<std::uint32_t> map_;               // with a source: entry i reads map_[i]; empty: i
    int count_ = 0;
    std::string text_;               // the kept entries one after another
    std::vector<std::size_t> ends_;  // where each kept entry ends in text_
    // The first letters of entries 0 to initials_.size() - 1, gathered from a rebuild on.
    std::vector<unsigned char> initials_;
    QTimer* gathering_;
};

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
    if (isPlainBackspace(event)) {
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
