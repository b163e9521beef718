// Every file stored in a compiled help file, read with chmlib in a child process: chmlib
// trusts the file's structures and can crash or hang on a damaged file, which then ends only
// the child, and the file counts as unreadable.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace help {

struct StoredFile {
    QString path;  // "/index.htm", "/#SYSTEM"; the internal "::" streams are left out
    QByteArray data;
};

// Nothing when the file is missing, is no compiled help file, or is damaged.
std::optional<std::vector<StoredFile>> extractHelpFile(const QString& path);

}  // namespace help
