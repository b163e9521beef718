// The Правка menu's undo and redo items follow the document's history.
#pragma once

#include "Unit1.h"

// Names the next step to undo and to redo in N12's and N13's captions, and greys out an item
// with nothing to do, after every change of the document.
class TForm1::HistoryItems final : private core::DocumentListener {
public:
    explicit HistoryItems(TForm1* form);
    ~HistoryItems();
    HistoryItems(const HistoryItems&) = delete;
    HistoryItems& operator=(const HistoryItems&) = delete;

    void update();

private:
    void cellSet(const core::Document&, int, int, bool) override { update(); }
    void rowSet(const core::Document&, int) override { update(); }
    void added(const core::Document&) override { update(); }
    void removed(const core::Document&, int) override { update(); }
    void sorted(const core::Document&, core::FirstLetterOrder) override { update(); }
    void turned(const core::Document&, const core::Step&, bool) override { update(); }
    void renamed(const core::Document&) override {}
    void onDisk(const core::Document&, const core::TableOnDisk&) override { update(); }
    void recovered(const core::Document&, const core::NotedFile&) override { update(); }

    TForm1* form_;
};
