// The open and save dialogs: filters in the "label|pattern|label|pattern" form, the name and
// filter last confirmed kept for the next showing, no overwrite question, no default extension;
// without a name of their own yet they start in the folder of the file last opened or saved
// (which the commands remember once they succeeded: platform::rememberFolderOf).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

class QWidget;

namespace platform {

class TFileDialog {
public:
    enum class Kind { Open, Save };

    TFileDialog(Kind kind, const QString& filter, QWidget* owner);

    // Shows the dialog; true when a name was confirmed, then in FileName (the file
    // system's encoding, UTF-8 here).
    bool Execute();

    std::string FileName;
    int FilterIndex = 0;  // of the filter last confirmed (0 = the first)

    Kind kind() const { return kind_; }
    const QStringList& nameFilters() const { return nameFilters_; }

private:
    Kind kind_;
    QStringList nameFilters_;
    QWidget* owner_;
};

// Test seam: while intercepting, Execute() records the call and returns the next queued
// answer (a path, or nullopt for Cancel; an empty queue cancels) without showing anything.
namespace file_dialog_seam {
struct ShownDialog {
    TFileDialog::Kind kind;
    std::string initialName;
    int initialFilter;
    std::string initialFolder;  // where the dialog starts when it has no name yet
};
void intercept(bool on);
void answerNext(std::optional<std::string> path);
std::vector<ShownDialog>& shown();
}  // namespace file_dialog_seam

}  // namespace platform
