// The model behind TNameList: its entries, where they are read from, and the first letters
// gathered while idle for completion. Included by name_list.cpp alone.
#pragma once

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

}  // namespace platform
