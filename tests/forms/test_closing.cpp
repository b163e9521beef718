// Closing the window: when the prompt is asked, and that no answer loses changes.
#include "form_fixture.h"

namespace {

class Closing : public FormTest {
public:
    void SetUp() override
    {
        FormTest::SetUp();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }
    bool closeWindow()
    {
        form->close();
        return !form->isVisible();
    }
    std::size_t prompts() const
    {
        std::size_t n = 0;
        for (const auto& box : platform::message_seam::shown())
            n += box.kind == QLatin1String("prompt");
        return n;
    }
    void addOne()
    {
        form->Edit6->setText(std::string("x"));
        form->Edit7->setText(std::string("1"));
        form->Edit8->setText(std::string("2"));
        form->Bt_Add->click();
    }
};

}  // namespace

TEST_F(Closing, NothingChangedClosesWithoutAsking)
{
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(Closing, AfterASaveClosesWithoutAsking)
{
    openRecords({{"a", "1", "1", "", ""}});
    addOne();
    form->N11->trigger();
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(prompts(), 0u);
}

TEST_F(Closing, EveryChangeOfTheTableAsks)
{
    struct Case {
        const char* name;
        std::function<void(Closing*)> change;
    };
    const Case cases[] = {
        {"add", [](Closing* t) { t->addOne(); }},
        {"change",
         [](Closing* t) {
             t->form->PageControl1->setCurrentWidget(t->form->TabSheet2);
             t->form->Bt_Change->click();
         }},
        {"delete", [](Closing* t) { t->form->Bt_Delete->click(); }},
        {"sort", [](Closing* t) { t->form->C1->trigger(); }},
        {"grid",
         [](Closing* t) {
             t->form->StringGrid1->model()->setData(t->form->StringGrid1->model()->index(3, 1),
                                                    QStringLiteral("7"));
         }},
    };
    for (const Case& c : cases) {
        openRecords({{"a", "1", "1", "", ""}, {"b", "1", "1", "", ""}});
        platform::message_seam::shown().clear();
        c.change(this);
        platform::message_seam::answerNext(platform::mrCancel);  // closed through its close box
        EXPECT_FALSE(closeWindow()) << c.name;
        ASSERT_EQ(prompts(), 1u) << c.name;
        const auto& box = platform::message_seam::shown().back();
        EXPECT_EQ(box.caption.toStdString(), "Warning");
        EXPECT_EQ(box.text.toStdString(), "Документ был изменён.Сохранить?");
    }
}

TEST_F(Closing, NoEndsWithoutSaving)
{
    openRecords({{"a", "1", "1", "", ""}});
    const std::string before = readBytes(path("records.txt"));
    addOne();
    platform::message_seam::answerNext(platform::mrNo);
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(readBytes(path("records.txt")), before);
}

TEST_F(Closing, YesSavesAsAndEnds)
{
    addOne();
    platform::message_seam::answerNext(platform::mrYes);
    platform::file_dialog_seam::answerNext(path("saved.txt"));
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(readBytes(path("saved.txt")), fileBytes({{"x", "1", "2", "", ""}}));
}

TEST_F(Closing, YesThenCancelKeepsTheWindowOpen)
{
    addOne();
    platform::message_seam::answerNext(platform::mrYes);
    EXPECT_FALSE(closeWindow());  // the save dialog is cancelled
    EXPECT_EQ(RecordCount, 1);
    EXPECT_EQ(ChangeMark, 55);
}

TEST_F(Closing, YesAndAFailedSaveShowsTheErrorAndAsksAgainNextTime)
{
    addOne();
    const std::string readOnly = path("saved.txt");  // refused: no one may write it
    writeBytes(readOnly, "");
    makeReadOnly(readOnly);
    platform::message_seam::answerNext(platform::mrYes);
    platform::file_dialog_seam::answerNext(readOnly);
    const bool closed = closeWindow();
    makeWritable(readOnly);
    EXPECT_FALSE(closed);
    EXPECT_EQ(boxTexts().back(), "File access denied.");
    EXPECT_EQ(RecordCount, 1);

    platform::message_seam::answerNext(platform::mrNo);
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(prompts(), 2u);
}

TEST_F(Closing, ExitCommandClosesTheSameWay)
{
    addOne();
    platform::message_seam::answerNext(platform::mrCancel);
    form->N6->trigger();
    EXPECT_TRUE(form->isVisible());
    platform::message_seam::answerNext(platform::mrNo);
    form->N6->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(prompts(), 2u);
}

TEST_F(Closing, OpenAsksFirstToo)
{
    openRecords({{"a", "1", "1", "", ""}});
    addOne();
    const std::string other = path("other.txt");
    writeBytes(other, fileBytes({{"b", "1", "1", "", ""}}));

    platform::file_dialog_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrCancel);  // the close box: no Open
    form->N2->trigger();
    EXPECT_EQ(RecordCount, 2);
    EXPECT_TRUE(platform::file_dialog_seam::shown().empty());

    platform::message_seam::answerNext(platform::mrYes);  // Save As cancelled: no Open
    form->N2->trigger();
    EXPECT_EQ(RecordCount, 2);
    EXPECT_EQ(platform::file_dialog_seam::shown().size(), 1u);

    platform::message_seam::answerNext(platform::mrYes);
    platform::file_dialog_seam::answerNext(path("kept.txt"));
    platform::file_dialog_seam::answerNext(other);
    form->N2->trigger();
    EXPECT_EQ(readBytes(path("kept.txt")), fileBytes({{"a", "1", "1", "", ""}, {"x", "1", "2", "", ""}}));
    EXPECT_EQ(RecordCount, 1);
    EXPECT_EQ(cell(0, 1), "b");
    EXPECT_EQ(ChangeMark, 0);
}

// The real prompt: its texts, its buttons, and its close box giving its own answer.
TEST_F(Closing, RealPromptAnswersEachWay)
{
    platform::message_seam::intercept(false);
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        int expected;
    };
    const Case cases[] = {
        {"Enter", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, platform::mrYes},
        {"Esc", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, platform::mrNo},
        {"close box", [](QMessageBox* box) { box->close(); }, platform::mrCancel},
    };
    for (const Case& c : cases) {
        SeenBox seen;
        readNextBox(seen, c.answer);
        EXPECT_EQ(platform::MessageDlgYesNo(cp("Документ был изменён.Сохранить?")), c.expected) << c.name;
        EXPECT_EQ(seen.caption.toStdString(), "Warning");
        EXPECT_EQ(seen.text.toStdString(), "Документ был изменён.Сохранить?");
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.buttons.size(), 2);
        EXPECT_TRUE(seen.buttons.contains(QStringLiteral("&Yes")) &&
                    seen.buttons.contains(QStringLiteral("&No")))
            << seen.buttons.join(u' ').toStdString();
    }
}
