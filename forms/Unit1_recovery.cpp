// At start, the offer of the changes a window left unsaved when it ended.
#include "Unit1.h"

#include <QDateTime>
#include <QFileInfo>
#include <iostream>
#include <optional>

#include "Unit1_texts.h"
#include "core/background_free.h"
#include "core/recovery_offer.h"
#include "core/journal.h"
#include "platform/change_journal.h"
#include "platform/long_work.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"
#include "platform/text.h"

using namespace unit1;

namespace {

const char* const kRecoverable = "Найдены несохранённые изменения файла «%1» от %2. Восстановить их?";
const char* const kNotRecoverable =
    "Найдены несохранённые изменения файла «%1» от %2, но файл с тех пор изменён другой "
    "программой: восстановить их нельзя.";
const char* const kUnnamed = "без имени";
const char* const kRecovering = "Восстановление изменений…";

}  // namespace

// The newest journal of a window that ended without saving is offered, one question a start:
// Yes shows its table, with its undo history, No removes it, the close box leaves it for the next
// start. A damaged journal is set aside with a line on stderr; one whose file changed since
// and whose copy was not kept is said so and set aside. Which journals those are is decided
// in core::recoveryOffer(); here the user is asked and the answer acted on.
bool TForm1::RecoverChanges()
{
    std::vector<core::JournalInfo> journals;
    try {
        journals = core::abandonedJournals(core::journalFolder());
    } catch (const std::exception&) {
        return false;
    }
    const auto setAside = [](const core::JournalInfo& info) {
        std::cerr << "snedar: a damaged recovery journal was set aside: " << info.path << ".broken\n";
        try {
            core::setAside(info.path);
        } catch (const std::exception&) {
        }
    };
    const core::RecoveryOffer offer = core::recoveryOffer(journals);
    for (const core::JournalInfo& info : offer.broken)
        setAside(info);
    if (!offer.offered)
        return false;
    const core::JournalInfo& info = *offer.offered;
    const QString name = info.currentFileName.empty()
                             ? tr8(kUnnamed)
                             : QFileInfo(QString::fromStdString(info.currentFileName)).fileName();
    const QString when = QDateTime::fromMSecsSinceEpoch(info.lastChangeMs).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    if (offer.cannotRecover) {
        platform::ShowMessage(platform::fromQt(tr8(kNotRecoverable).arg(name, when)));
        try {
            core::setAside(info.path);
        } catch (const std::exception&) {
        }
        return false;
    }
    switch (platform::MessageDlgQuestion(platform::fromQt(tr8(kRecoverable).arg(name, when)))) {
        case platform::mrYes:
            break;
        case platform::mrNo:
            try {
                core::removeJournal(info.path);
            } catch (const std::exception&) {
            }
            return false;
        default:
            return false;  // asked again at the next start
    }
    // A long journal is replayed as an Open reads: past a short while with a progress dialog
    // whose Отмена leaves the journal for the next start.
    core::Recovered recovered;
    try {
        std::optional<platform::LongWork> work;
        recovered = core::recover(info.path, [&](std::size_t done, std::size_t total) {
            if (!work)
                work.emplace(this, tr8(kRecovering), total);
            return work->step(done);
        });
    } catch (const std::exception&) {
        return false;  // taken by another window meanwhile
    }
    if (recovered.cancelled)
        return false;
    if (recovered.state != core::JournalState::Restorable) {
        setAside(info);
        return false;
    }
    // This window goes on from the recovered table and its history, marked changed unless the
    // history stands where the file was last opened or saved; the old journal goes once the
    // window's own journal holds the table, durable. Save asks before it replaces the file when
    // it changed since it was last read or written, as the journal noted it, and when that is
    // not known.
    TableDocument.recover(recovered.table, recovered.recordCount, recovered.currentFileName, recovered.noted,
                          std::move(recovered.history), recovered.lastChangeMs, recovered.changeMark);
    core::freeInBackground(std::move(recovered.table));
    NewEdit();
    NewComboBox();
    ComboBox1->setItemIndex(0);
    Journal->replaces(info.path);
    return true;
}
