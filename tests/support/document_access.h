// What only tests and benchmarks do to a document: set its unsaved-change mark as a command
// would have left it, or forget it, so that closing or opening asks nothing.
#pragma once

#include "core/document.h"

namespace core {

struct DocumentTestAccess {
    static void setChangeMark(Document& document, int mark) { document.changeMark_ = mark; }
    static void forgetChanges(Document& document) { setChangeMark(document, 0); }
};

}  // namespace core
