#include "file_dialogs.h"

#include <QFileDialog>
#include <deque>

#include "desktop.h"

namespace platform {
namespace {

bool intercepting = false;
std::deque<std::optional<std::string>> answers;

// "текстовые(*.txt)|*.txt|все файлы|*.*" → Qt name filters. "*.*" means every file.
QStringList toNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
        result << QStringLiteral("%1 (%2)").arg(parts[i], pattern);
    }
    return result;
}

}  // namespace

TFileDialog::TFileDialog(Kind kind, const QString& filter, QWidget* owner)
    : kind_(kind), nameFilters_(toNameFilters(filter)), owner_(owner)
{}

bool TFileDialog::Execute()
{
    std::optional<std::string> chosen;
    int chosenFilter = FilterIndex;
    // The name confirmed last in this dialog, else the folder of the file last opened or
    // saved (also in an earlier run).
    const QString folder = FileName.empty() ? lastFolder() : QString();
    if (intercepting) {
        file_dialog_seam::shown().push_back({kind_, FileName, FilterIndex, folder.toStdString()});
        if (!answers.empty()) {
            chosen = answers.front();
            answers.pop_front();
        }
    } else {
        QFileDialog dialog(owner_);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);  // no check that the file exists
        dialog.setNameFilters(nameFilters_);
        const int index = FilterIndex > 0 && FilterIndex < nameFilters_.size() ? FilterIndex : 0;
        dialog.selectNameFilter(nameFilters_.value(index));
        if (!FileName.empty())
            dialog.selectFile(QString::fromStdString(FileName));
        else if (!folder.isEmpty())
            dialog.setDirectory(folder);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().constFirst().toStdString();
            chosenFilter = static_cast<int>(nameFilters_.indexOf(dialog.selectedNameFilter()));
        }
    }
    if (!chosen)
        return false;
    FileName = *chosen;
    FilterIndex = chosenFilter < 0 ? 0 : chosenFilter;
    // The folder to start in next time follows only a file that was opened or saved: the
    // command that asked remembers it (platform::rememberFolderOf) once it succeeded.
    return true;
}

namespace file_dialog_seam {

void intercept(bool on)
{
    intercepting = on;
    answers.clear();
    shown().clear();
}

void answerNext(std::optional<std::string> path)
{
    answers.push_back(std::move(path));
}

std::vector<ShownDialog>& shown()
{
    static std::vector<ShownDialog> dialogs;
    return dialogs;
}

}  // namespace file_dialog_seam
}  // namespace platform
