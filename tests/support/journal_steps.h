// The commands a test journals straight to a core::Journal, each as the step a document would
// have pushed for it.
#pragma once

#include <string_view>

#include "core/history.h"
#include "core/journal_writer.h"

namespace journal_steps {

inline core::Step step(core::StepKind kind, int row)
{
    core::Step s;
    s.kind = kind;
    s.row = row;
    return s;
}

inline void setCell(core::Journal& j, int column, int row, std::string_view text, bool typedOn = false)
{
    core::Step s = step(core::StepKind::CellEdit, row);
    s.column = column;
    s.after[0] = std::string(text);
    j.record(s, typedOn);
}

inline core::Step rowStep(core::StepKind kind, int row, const core::ProductTextViews& texts)
{
    core::Step s = step(kind, row);
    for (std::size_t c = 0; c < s.after.size(); ++c)
        s.after[c] = std::string(texts[c]);
    return s;
}

inline void setRow(core::Journal& j, int row, const core::ProductTextViews& texts)
{
    j.record(rowStep(core::StepKind::Change, row, texts));
}

inline void add(core::Journal& j, const core::ProductTextViews& texts)
{
    j.record(rowStep(core::StepKind::Add, 0, texts));
}

inline void remove(core::Journal& j, int row)
{
    j.record(step(core::StepKind::Delete, row));
}

inline void sort(core::Journal& j, core::FirstLetterOrder order)
{
    core::Step s = step(core::StepKind::Sort, 1);
    s.order = order;
    j.record(s);
}

}  // namespace journal_steps
