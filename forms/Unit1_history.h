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
    void changed(const core::Document&, const core::DocumentChange& change) override
    {
        if (change.changesTable())
            update();
    }

    TForm1* form_;
};
