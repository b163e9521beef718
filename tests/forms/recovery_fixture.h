// The window's unsaved changes as the recovery tests see them: a window that ends without
// saving (destroyed with its changes: its journal stays, its lock let go, as after a crash),
// a new one started as the program would, and the commands that change the table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/journal.h"
#include "form_fixture.h"
#include "platform/change_journal.h"

const std::vector<Record> kThree = {
    {"Молоко", "2", "3,5", "1", "Простоквашино"},
    {"Хлеб", "1", "40", "", "Пекарня"},
    {"Сыр", "0,5", "600", "4", ""},
};

class Recovery : public FormTest {
public:
    void SetUp() override
    {
        support::setStateFolder(path("state"));
        FormTest::SetUp();
    }

    std::string stateFolder() const { return path("state/snedar"); }

    std::vector<std::string> journals() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(support::pathOf(stateFolder()), ignored))
            if (entry.path().extension() == ".journal")
                names.push_back(support::utf8(entry.path().filename()));
        return names;
    }

    // The window ends without saving; a new one starts, as the program would.
    void restart()
    {
        delete Form1;
        ResetUnit1State();
        Form1 = form = new TForm1;
        AboutBox = new TAboutBox(Form1);
    }

    // A new window with nothing of the windows before: no table, no journal.
    void fresh()
    {
        platform::message_seam::intercept(true);
        delete Form1;
        ResetUnit1State();
        std::filesystem::remove_all(support::pathOf(stateFolder()));
        Form1 = form = new TForm1;
        AboutBox = new TAboutBox(Form1);
    }

    // The copies of files kept beside the journals are gone.
    void removeCopies() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(support::pathOf(stateFolder())))
            if (entry.path().extension() == ".snapshot")
                std::filesystem::remove(entry.path());
    }

    // Runs `show` with message boxes shown for real, and reads the first one, closed by its
    // close box.
    static SeenBox realBox(const std::function<void()>& show,
                           std::function<void(QMessageBox*)> answer = [](QMessageBox* box) { box->close(); })
    {
        platform::message_seam::intercept(false);
        SeenBox seen;
        readNextBox(seen, std::move(answer));
        show();
        platform::message_seam::intercept(true);
        return seen;
    }

    void add(const Record& r)
    {
        platform::TEdit* fields[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10};
        for (int c = 0; c < 5; ++c)
            fields[c]->setText(cp(r[static_cast<std::size_t>(c)]));
        form->Bt_Add->click();
    }
    void typeIntoGrid(int column, int row, const std::string& text)
    {
        QAbstractItemModel* grid = form->StringGrid1->model();
        grid->setData(grid->index(row - 1, column), QString::fromStdString(text));
    }

    struct State {
        std::vector<Record> rows;
        int recordCount;
        std::string fileName;
        bool operator==(const State&) const = default;
    };
    State state() const
    {
        State s{{}, RecordCount, CurrentFileName};
        for (int r = 1; r <= 10; ++r)
            s.rows.push_back(row(r));
        return s;
    }

    // A window that opened the file, then ran every kind of change, saved half way.
    State editAndEnd()
    {
        openRecords(kThree);
        add({"Кефир", "3", "70", "2", "Молзавод"});
        typeIntoGrid(4, 2, "Новый производитель");
        form->N10->trigger();  // ascending
        typeIntoGrid(4, 3, "Производитель с очень длинным названием");  // longer than its field
        typeIntoGrid(2, 9, "15");  // a cell below the records, in a row without a name
        form->N11->trigger();  // saved: the journal starts afresh from the file and those two cells
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        form->ComboBox1->setItemIndex(1);
        form->NewEdit();
        form->Edit2->setText(cp("9"));
        form->Bt_Change->click();
        form->ComboBox1->setItemIndex(0);
        form->Bt_Delete->click();
        typeIntoGrid(0, 7, "Ниже всех");  // a row past the records
        typeIntoGrid(1, 1, "123456789012345");  // longer than its field in the file
        form->C1->trigger();  // descending
        return state();
    }
};

