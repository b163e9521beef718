// The journal of unsaved changes as the window uses it: the writer, recovery of a gone
// window's journal, and the folder they live in.
#pragma once

#include <string>

#include "journal_files.h"
#include "journal_recovery.h"
#include "journal_writer.h"

namespace core {

// $XDG_STATE_HOME/snedar when that is set and absolute, else $HOME/.local/state/snedar;
// %LOCALAPPDATA%\snedar on Windows (file_calls::stateFolder()).
inline std::string journalFolder()
{
    return journal_files::folder();
}

}  // namespace core
