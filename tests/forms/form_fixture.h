// A fresh main window per test, with message boxes and file dialogs answered by the seams
// and a comma as the locale's decimal symbol.
#pragma once

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/product_record.h"
#include "forms/Unit1.h"
#include "forms/Unit3.h"
#include "support/system_files.h"
#include "support/unit1_state.h"
#include "support/user_settings.h"
#include "platform/bit_button.h"
#include "platform/change_journal.h"
#include "platform/decimal_separator.h"
#include "platform/edit.h"
#include "platform/error_guard.h"
#include "platform/file_dialogs.h"
#include "platform/menu_item.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"
#include "platform/text.h"

using Record = std::vector<std::string>;  // five UTF-8 texts

inline std::string cp(const std::string& utf8)
{
    return core::utf8ToCp1251(utf8);
}
inline std::string utf8(std::string_view cp1251)
{
    return core::cp1251ToUtf8(cp1251);
}

// Bytes of a record file holding the given records.
inline std::string fileBytes(const std::vector<Record>& records)
{
    std::string bytes;
    for (const Record& r : records) {
        const std::string texts[5] = {cp(r.at(0)), cp(r.at(1)), cp(r.at(2)), cp(r.at(3)), cp(r.at(4))};
        core::TProduct product;
        core::encodeProduct(product, {texts[0], texts[1], texts[2], texts[3], texts[4]});
        bytes.append(reinterpret_cast<const char*>(product.bytes.data()), product.bytes.size());
    }
    return bytes;
}

// Types text of any script into the widget, one key press a character.
inline void typeText(QWidget* widget, const QString& text)
{
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// The paths are UTF-8, as the window's.
inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(support::pathOf(path), std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(support::pathOf(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// No one may write the file or folder any more (on Windows, for a file, its read-only
// attribute); its owner may again.
inline void makeReadOnly(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::permissions(support::pathOf(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}
inline void makeWritable(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::permissions(support::pathOf(path), fs::perms::owner_write, fs::perm_options::add);
}

// What a real message box showed, read while it was open.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    Qt::TextFormat format = Qt::AutoText;  // the box's, for its text
    QString shown;                         // the text as the box's label puts it on screen
};

// The text a label puts on screen: its text as written, or what is left of it once read as
// markup, as the label does when it takes the text for rich text.
inline QString shownText(const QLabel* label)
{
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument markup;
    markup.setHtml(label->text());
    return markup.toPlainText();
}

// Reads the next real message box once it is open, then answers it.
inline void readNextBox(SeenBox& seen, std::function<void(QMessageBox*)> answer)
{
    QTimer::singleShot(0, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text();
        seen.format = box->textFormat();
        if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            seen.shown = shownText(label);
        answer(box);
    });
}

// The table as it stands becomes `count` records, no changes, as if a file of it was opened.
inline void takeRecords(int count)
{
    core::ProductTable table;
    TableDocument.openInto(table, 0, {});  // the table comes out
    TableDocument.openInto(table, count, {});
}

class FormTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The user's settings are this test's own, empty at first.
        support::ownUserSettings(configDir());
        ResetUnit1State();
        platform::message_seam::intercept(true);
        platform::file_dialog_seam::intercept(true);
        platform::overrideLocaleDecimalSymbol(QStringLiteral(","));
        platform::watchDecimalSeparator();
        Form1 = new TForm1;
        AboutBox = new TAboutBox(Form1);
        form = Form1;
    }

    void TearDown() override
    {
        // A test's file calls end with it: the journal's last sync and the record file go back
        // to the system's.
        if (Form1)
            Form1->Journal->useCalls(core::FileCalls::system());
        ProductFile.useCalls(core::FileCalls::system());
        delete Form1;
        Form1 = nullptr;
        AboutBox = nullptr;
        platform::message_seam::intercept(false);
        platform::file_dialog_seam::intercept(false);
        platform::overrideLocaleDecimalSymbol(std::nullopt);
    }

    QString configDir() const { return dir.filePath(QStringLiteral("config")); }
    std::string path(const char* name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }

    // The cell as UTF-8.
    std::string cell(int column, int row) const { return utf8(form->StringGrid1->Cells(column, row)); }
    Record row(int r) const { return {cell(0, r), cell(1, r), cell(2, r), cell(3, r), cell(4, r)}; }
    void setRow(int r, const Record& texts)
    {
        for (int c = 0; c < 5; ++c)
            form->StringGrid1->setCells(c, r, cp(texts.at(static_cast<std::size_t>(c))));
    }

    // Opens a file through the menu command, the dialog answered with the path.
    void open(const std::string& file)
    {
        platform::file_dialog_seam::answerNext(file);
        form->N2->trigger();
    }
    void openRecords(const std::vector<Record>& records)
    {
        const std::string file = path("records.txt");
        writeBytes(file, fileBytes(records));
        open(file);
    }

    // Texts of the boxes shown so far, UTF-8.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : platform::message_seam::shown())
            texts.push_back(box.text.toStdString());
        return texts;
    }

    // The fields' texts joined by '|'.
    static std::string joinTexts(std::initializer_list<platform::TEdit*> edits)
    {
        std::string s;
        for (platform::TEdit* e : edits) {
            if (e != *edits.begin())
                s.push_back('|');
            s.append(e->text().toStdString());
        }
        return s;
    }
    std::string fields() const  // Edit1..Edit5
    {
        return joinTexts({form->Edit1, form->Edit2, form->Edit3, form->Edit4, form->Edit5});
    }

    QTemporaryDir dir;
    TForm1* form = nullptr;
};
