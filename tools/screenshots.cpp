// Build tool: opens a sample list in the real main window and saves a picture of each page and
// of the help viewer, then of the prompt and the About box.
// Usage: snedar_screenshots OUTPUT_FOLDER [SUFFIX] (run it under a display, e.g. xvfb-run).
// With a SUFFIX ("-dark") the pictures of the pages and of the help are named with it and the
// boxes are left out: a run in another colour scheme.
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "core/codepage.h"
#include "core/product_record.h"
#include "forms/Unit1.h"
#include "forms/Unit3.h"
#include "help/viewer_window.h"
#include "platform/decimal_separator.h"
#include "platform/edit.h"
#include "platform/file_dialogs.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"

namespace {

// One row per product, in the field order passed to encodeProduct. The text is UTF-8 here and is
// converted to CP1251 before encoding; fractions use a comma, as in "64,5".
const char* const kSample[][5] = {
    {"Молоко", "120", "64,5", "1", "Простоквашино"},
    {"Хлеб ржаной", "80", "45", "1", "Хлебозавод №3"},
    {"Сыр Российский", "35,5", "620", "12", "Сырный двор"},
    {"Масло сливочное", "40", "780", "8", "Вологодское"},
    {"Мёд липовый", "12", "950", "100", "Пасека Кузьмича"},
    {"Гречка", "200", "89,9", "52", "Агрокомплекс"},
    {"Яблоки", "150,25", "99", "4", "Сады Кубани"},
    {"Чай чёрный", "18", "1250", "104", "Чайная лавка"},
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: snedar_screenshots OUTPUT_FOLDER [SUFFIX]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString suffix = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const auto picture = [&](const char* name) { return out.filePath(QString::fromLatin1(name) + suffix + QStringLiteral(".png")); };
    QTemporaryDir work;
    const std::string file = work.filePath(QStringLiteral("products.txt")).toStdString();
    {
        std::ofstream stream(file, std::ios::binary);
        for (const auto& record : kSample) {
            std::string texts[5];
            for (int i = 0; i < 5; ++i)
                texts[i] = core::utf8ToCp1251(record[i]);
            core::TProduct product;
            core::encodeProduct(product, {texts[0], texts[1], texts[2], texts[3], texts[4]});
            stream.write(reinterpret_cast<const char*>(product.bytes.data()), product.bytes.size());
        }
    }

    platform::overrideLocaleDecimalSymbol(QStringLiteral(","));  // as in a Russian locale
    platform::watchDecimalSeparator();
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    Form1->show();
    platform::file_dialog_seam::intercept(true);
    platform::file_dialog_seam::answerNext(file);
    Form1->N2Click();
    Form1->Button1Click();
    Form1->ComboBox1->setItemIndex(2);
    Form1->NewEdit();
    Form1->Edit6->setText(core::utf8ToCp1251("Кефир"));
    Form1->Edit7->setText(std::string("25"));

    const char* names[] = {"page-table", "page-search", "page-add"};
    bool ok = true;
    for (int page = 0; page < 3; ++page) {
        Form1->PageControl1->setCurrentIndex(page);
        QTest::qWait(200);
        ok = Form1->grab().save(picture(names[page])) && ok;
    }
    {
        help::HelpViewerWindow viewer(QStringLiteral(SNEDAR_HELP_FILE));
        viewer.show();
        QTest::qWait(200);
        ok = viewer.isLoaded() && viewer.grab().save(picture("help")) && ok;
    }
    if (!suffix.isEmpty()) {
        delete Form1;
        return ok ? 0 : 1;
    }
    // The unsaved-changes prompt and the About box, each grabbed while it is open.
    auto grabModal = [&](const char* name) {
        QTimer::singleShot(300, [&ok, &picture, name] {
            QWidget* box = QApplication::activeModalWidget();
            ok = box && box->grab().save(picture(name)) && ok;
            if (box)
                QTest::keyClick(box, box == AboutBox ? Qt::Key_Return : Qt::Key_Escape);
        });
    };
    grabModal("prompt");
    platform::MessageDlgYesNo(core::utf8ToCp1251("Документ был изменён.Сохранить?"));
    grabModal("about");
    Form1->N8Click();

    delete Form1;
    return ok ? 0 : 1;
}
