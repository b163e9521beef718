// Puts the main window's module-level state back to its start values, for a test or a
// benchmark run that makes windows one after another in one process.
#pragma once

#include "core/file_calls.h"
#include "forms/Unit1.h"

inline void ResetUnit1State()
{
    TableDocument.reset();
    HelpWnd = 0;
    ProductFile.assign({});
    ProductFile.useCalls(core::FileCalls::system());
    ProductBuf = {};
}
