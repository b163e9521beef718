// What only tests and benchmarks do to a document: set its unsaved-change mark as a command
// would have left it, or forget it, so that closing or opening asks nothing.
#pragma once

#include "core/document.h"

namespace core {

struct DocumentTestAccess {
    static void setChangeMark(Document& document, int mark) { document.changeMark_ = mark; }
    static void forgetChanges(Document& document) { setChangeMark(document, 0); }
    // What every document's history may hold at least (History::kMinLimit): smaller, a test
    // reaches the limit with a few steps.
    static void setMinHistoryLimit(std::size_t bytes) { Document::minHistoryLimit_ = bytes; }
};

}  // namespace core
