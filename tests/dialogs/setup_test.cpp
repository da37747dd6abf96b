// The setup dialog: filling it in either language, editing rows, the two ways out and what
// they store, the language switch, the keys, the ROM number's text form, and the question
// box with its question.txt.
#include <QClipboard>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/question_file.h"
#include "dialogs/colours.h"
#include "dialogs/modal_result.h"
#include "dialogs/setupmain.h"
#include "dialogs/team_name.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/modal_answerer.h"
#include "tests/support/temp_dir.h"

using zebbo::ButtonTable;
using zebbo::QuestionSettings;
using zebbo::RomId;
using zebbo::TSetupScreen;
using zebbo::testing::ModalAnswerer;
using zebbo::testing::ReadFile;
using zebbo::testing::TempDir;

// addColumn and QFETCH look a column's type up in Qt's meta-type system, so RomId is declared to
// it here, outside any namespace and ahead of the tests that use it as a column.
Q_DECLARE_METATYPE(zebbo::RomId)

namespace QTest {
// QCOMPARE picks up this specialisation to print two settings that differ, which is why it sits in
// namespace QTest. GameShow() prints as "1 400 ms 45 s 10,-5": the flag as 1 or 0, the lockout,
// the answer time, then points right and wrong.
template <>
char* toString(const QuestionSettings& s) {
    // Qt Test frees the returned text with delete[], so it has to be a copy made by qstrdup, not a
    // pointer into the temporary byte array.
    return qstrdup(QByteArray::number(s.openAfterReading) + " " +
                   QByteArray::number(s.earlyLockoutMs) + " ms " +
                   QByteArray::number(s.answerSeconds) + " s " + QByteArray::number(s.pointsRight) +
                   "," + QByteArray::number(s.pointsWrong));
}
}  // namespace QTest

namespace {

// The bytes are stored in the reverse of the order in which the dialog shows them: this one reads
// "A5 00 00 0B 2C 7D 12 01" on screen and in config.txt. Tests below spell that text out, so a
// changed byte must be changed there too.
const RomId kButton3Id{0x01, 0x12, 0x7D, 0x2C, 0x0B, 0x00, 0x00, 0xA5};
// Shown as "6E 00 08 02 1F C3 5A 10". Byte 0, here 0x10, is the family code, which the test of a
// number held twice swaps for another one.
const RomId kButton1Id{0x10, 0x5A, 0xC3, 0x1F, 0x02, 0x08, 0x00, 0x6E};
const RomId kLearnedId{0x01, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x3C};

// Writes straight into the shared button table, so a form sees it at its next FillSetupScreen. The
// button counts from 1. The name is UTF-8 and is converted during the call, so a pointer into a
// temporary will do.
void SetTeam(int button, const char* name, const RomId& id) {
    zebbo::StoreTeamName(QString::fromUtf8(name), ButtonTable[button].teamName);
    ButtonTable[button].romId = id;
}

// The index counts from 0 while buttons count from 1: Row(form, 2) is button 3. The row must
// exist, since the item pointer is used unchecked; before FillSetupScreen there may be no rows to
// ask for.
QString Row(const TSetupScreen& form, int index) {
    return form.ListBox1->item(index)->text();
}

// Double-clicks a list row with the mouse, as the operator does.
void DoubleClickRow(TSetupScreen& form, int index) {
    // visualItemRect gives viewport coordinates, so both clicks go to the viewport and not to the
    // list widget, whose origin may differ by its frame.
    const QRect rect = form.ListBox1->visualItemRect(form.ListBox1->item(index));
    QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(form.ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
}

// True when all marks of an edit in progress hold: the edit fields open, the list and both ways
// out closed, and the two flags shared with the rest of the program at 1. The prompt is tested
// with isVisible(), which is false while the form itself is not shown, so call show() or exec()
// first.
bool Editing(const TSetupScreen& form) {
    return form.EditPanel->isEnabled() && form.NameEdit->isEnabled() && form.IdLabel->isEnabled() &&
           form.EditOKButton->isEnabled() && form.ClearButton->isEnabled() &&
           form.LearnKeyId->isVisible() && !form.ListBox1->isEnabled() &&
           !form.SetupOKButton->isEnabled() && !form.SetupCancelButton->isEnabled() &&
           zebbo::learnBlink.load() == 1 && zebbo::rankingActive.load() == 1;
}

// The state outside an edit. The list is left out on purpose: after a port-only opening it is
// disabled while the dialog is still browsing, and portOnlyOpening() expects true there. The two
// shared flags are not looked at either; editClearConfirmAndSave() checks them by itself.
bool Browsing(const TSetupScreen& form) {
    return !form.EditPanel->isEnabled() && !form.NameEdit->isEnabled() &&
           !form.IdLabel->isEnabled() && !form.EditOKButton->isEnabled() &&
           !form.ClearButton->isEnabled() && form.LearnKeyId->isHidden() &&
           form.SetupOKButton->isEnabled() && form.SetupCancelButton->isEnabled();
}

}  // namespace

// Qt Test runs each private slot as a test, except init, cleanup and the slots ending in _data,
// which supply the rows for the test of the same name. A _data slot runs before init(), so it
// cannot use dir_ or the window. Tests work in one of two ways: with show() they drive the widgets
// directly, and with exec() they first queue their steps in a ModalAnswerer, because exec() does
// not return until the dialog closes.
class SetupTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs before every test and again before every data row, so no row sees table entries or
    // files left by the one before.
    void init();
    void cleanup();

    void fillInEitherLanguage_data();
    void fillInEitherLanguage();
    void design();
    void editClearConfirmAndSave();
    void cancelDiscardsEdits();
    void portOnlyOpening();
    void languageSwitchDiscardsEditsAndRelabels();
    void languageSwitchWhileEditing();
    void cancelAfterSwitchReopensInSavedLanguage();
    void twentyCharacterName();
    void longerLoadedNameIsKeptWhole();
    void cancelEnablesTheListAgain();
    void romIdTextRoundTrip_data();
    void romIdTextRoundTrip();
    void keyboard_data();
    void keyboard();
    void aNumberAnotherRowHolds_data();
    void aNumberAnotherRowHolds();
    void nameBoxRefusesADoubleQuote();
    void questionBoxShowsAndGivesBackItsSettings();
    void answerClockTyping_data();
    void answerClockTyping();
    void okSavesQuestionTxtBesideConfigTxt();
    void cancelPutsTheQuestionBoxBack();
    void aFailedQuestionSaveSaysSoAndKeepsTheValues_data();
    void aFailedQuestionSaveSaysSoAndKeepsTheValues();

  private:
    // The folder that startDir points to. A test finds config.txt and question.txt here, or proves
    // that neither was written.
    std::unique_ptr<TempDir> dir_;
    // Parent of the form in each test. The forms are locals, destroyed when the test function
    // returns and so before cleanup() deletes this window; the window therefore never deletes a
    // form that lives on the stack.
    std::unique_ptr<QWidget> mainWindow_;
};

// Resets the shared state first and then sets the values the tests start from: port 2, Dutch, and
// teams on buttons 1 and 3. The other buttons keep an empty name and a number of zeros, which
// fillInEitherLanguage() checks on row 2. A test that needs another language sets it before it
// builds the form.
void SetupTest::init() {
    dir_ = std::make_unique<TempDir>();
    zebbo::ResetProgramState();
    zebbo::startDir = dir_->path().string();
    zebbo::Settings.comPort = 2;
    zebbo::Settings.language = 0;
    SetTeam(1, "De Bazen", kButton1Id);
    SetTeam(3, "Drie", kButton3Id);
    mainWindow_ = std::make_unique<QWidget>();
    mainWindow_->show();
}

// Runs after failed tests as well, so the window and the folder do not outlive the test that used
// them.
void SetupTest::cleanup() {
    mainWindow_.reset();
    dir_.reset();
}

// The column names must match the strings given to QTEST in the test. A row of the list is built
// from fixed widths: "knop: 1" is 7 characters, two blanks make 9, the number with its trailing
// blank takes 24, and one more blank puts the name at column 34.
void SetupTest::fillInEitherLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("okCaption");
    QTest::addColumn<QString>("listHint");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("clearCaption");
    QTest::addColumn<QString>("firstRow");
    QTest::addColumn<QString>("questionTitle");
    QTest::addColumn<QString>("openAfterReading");
    QTest::addColumn<QString>("noClock");
    QTest::newRow("Dutch, as designed") << 0 << "OK en Save"
                                        << "Dubbelklik om te bewerken...."
                                        << "Knop nr  intern knopnummer        Team naam"
                                        << "Leer nr: Druk Zebbo-toets"
                                        << "Wis nummer"
                                        << "knop: 1  6E 00 08 02 1F C3 5A 10  De Bazen"
                                        << "Vraag"
                                        << "Knoppen open na voorlezen"
                                        << "uit";
    // The English handler runs first (it alone sets header, prompt and clear caption);
    // FillSetupScreen then labels the rows with a capital B.
    QTest::newRow("English on the first showing") << 1 << "OK and Save"
                                                  << "Doubleclick to edit...."
                                                  << "But. nr  internal buttonnumber    Team name"
                                                  << "Learn nr: Press Zebbo-button"
                                                  << "Clear number"
                                                  << "But.: 1  6E 00 08 02 1F C3 5A 10  De Bazen"
                                                  << "Question"
                                                  << "Open buttons after reading"
                                                  << "off";
}

// Covers what FillSetupScreen alone must get right from Settings and the button table, with no
// click on a language button. Settings.language is therefore set before the form is built.
void SetupTest::fillInEitherLanguage() {
    QFETCH(int, language);
    zebbo::Settings.language = language;
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();

    QCOMPARE(form.Nederlands->isChecked(), language == 0);
    QCOMPARE(form.English->isChecked(), language != 0);
    QVERIFY(form.Com2->isChecked());
    QTEST(form.SetupOKButton->text(), "okCaption");
    QTEST(form.ListBox1->toolTip(), "listHint");
    QTEST(form.Uitleg1->text(), "header");
    QTEST(form.LearnKeyId->text(), "prompt");
    QTEST(form.ClearButton->text(), "clearCaption");
    QCOMPARE(form.ListBox1->count(), 20);
    QTEST(Row(form, 0), "firstRow");
    QTEST(form.QuestionBox->title(), "questionTitle");
    QTEST(form.OpenAfterReading->text(), "openAfterReading");
    QTEST(form.AnswerClock->currentText(), "noClock");
    // Row 19 is button 20. Its two digits take the place of the padding blank in "knop: 1", so the
    // part before the number stays 9 characters wide.
    QCOMPARE(Row(form, 19).left(9), QString(language == 0 ? "knop:20  " : "But.:20  "));
    // A button without a team still gets a full row: the zero number's own trailing blank, the
    // separating blank, and then an empty name. That is why the expected text ends in two blanks.
    QCOMPARE(Row(form, 1),
             QString(language == 0 ? "knop: 2  " : "But.: 2  ") + "00 00 00 00 00 00 00 00  ");
    QCOMPARE(form.ListBox1->currentRow(), 0);
    // The dialog's working copies count from 1 like the buttons, so entry 1 belongs to list row 0.
    // The edit fields already show the current row, although no edit has begun.
    QCOMPARE(form.KeyLabel->text(), form.keyTexts[1]);
    QCOMPARE(form.IdLabel->text(), QString("6E 00 08 02 1F C3 5A 10 "));
    QCOMPARE(form.NameEdit->text(), QString("De Bazen"));
    form.show();
    QVERIFY(Browsing(form));
}

// Pins the look of the form as constructed. Nearly all of it is checked before FillSetupScreen;
// just the row height at the end needs a filled and shown list.
void SetupTest::design() {
    TSetupScreen form(mainWindow_.get());
    QCOMPARE(form.windowTitle(), QString("Setup"));
    // The legacy form, grown at the bottom by the question box.
    QCOMPARE(form.size(), QSize(443, 399));
    // Equal limits mean the window cannot be resized, so the fixed positions below hold for as
    // long as it is open.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.EditPanel->geometry(), QRect(8, 200, 425, 97));
    // The parts stack up to the form's height: the edit panel ends at 200 + 97 = 297, this box
    // starts 6 lower at 303 and ends at 303 + 88 = 391, and a margin of 8 gives 399. A taller box
    // needs a taller form.
    QCOMPARE(form.QuestionBox->geometry(), QRect(8, 303, 425, 88));
    QVERIFY(!form.QuestionBox->font().bold());
    QCOMPARE(form.windowModality(), Qt::WindowModal);
    // With neither a close button nor a system menu in the title bar, the user is led to OK or
    // Cancel, which decide what is stored.
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    QCOMPARE(form.ListBox1->geometry(), QRect(8, 96, 425, 97));
    // pixelSize() is -1 for a font set in points, so this also proves that the size was given in
    // pixels. The row height checked below depends on it.
    QCOMPARE(form.ListBox1->font().pixelSize(), 11);
    QVERIFY(!form.ListBox1->font().bold());
    QCOMPARE(zebbo::BackgroundColour(form.ListBox1), zebbo::kSilver);
    QCOMPARE(zebbo::TextColour(form.ListBox1), zebbo::kMaroon);
    // The header line is a disabled, read-only edit, yet it must keep its maroon text instead of
    // the grey that a disabled widget normally gets.
    QVERIFY(form.Uitleg1->font().bold() && !form.Uitleg1->isEnabled() &&
            form.Uitleg1->isReadOnly());
    QCOMPARE(zebbo::TextColour(form.Uitleg1), zebbo::kMaroon);
    QCOMPARE(zebbo::BackgroundColour(form.LearnKeyId), zebbo::kSilver);
    QCOMPARE(form.LearnKeyId->font().pixelSize(), 13);
    // This is the limit for typing into a fresh form. A longer name loaded from the table raises
    // it, as longerLoadedNameIsKeptWhole() shows.
    QCOMPARE(form.NameEdit->maxLength(), 20);
    QVERIFY(form.KeyLabel->isReadOnly() && form.IdLabel->isReadOnly());
    QVERIFY(form.SetupOKButton->isDefault());
    QCOMPARE(form.SetupOKButton->toolTip(), QString("Opslaan / Save "));
    QVERIFY(form.English->font().bold());  // the form's own font: bold
    QVERIFY(!form.Com1->font().bold());    // the port group's font: regular
    // The list needs rows, and the form must be shown so that they are laid out, before the
    // distance between two of them can be measured.
    form.FillSetupScreen();
    form.show();
    QCOMPARE(form.ListBox1->visualItemRect(form.ListBox1->item(1)).top() -
                 form.ListBox1->visualItemRect(form.ListBox1->item(0)).top(),
             14);
}

// Follows two edits through three stages: the edit fields, the dialog's working copies with their
// rows once an edit is confirmed, and the button table with config.txt after OK and Save. Each
// stage is checked before the next begins, so a value that reaches the table too early fails here.
void SetupTest::editClearConfirmAndSave() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    // The steps have to be queued before exec(), which blocks until one of them closes the dialog.
    // Finished() afterwards proves that they did run.
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        // Button 3: a learned number and a new name.
        DoubleClickRow(form, 2);
        QVERIFY(Editing(form));
        QCOMPARE(form.KeyLabel->text(), QString("knop: 3"));
        QCOMPARE(zebbo::BackgroundColour(form.ListBox1), zebbo::InactiveBorderColour());
        // The line above would pass with whatever colour the helper returns; this one fixes the
        // actual value.
        QCOMPARE(zebbo::BackgroundColour(form.ListBox1), QColor(192, 192, 192));  // silver
        // The text equals the number button 3 already holds, so confirming it raises no question
        // about another row.
        form.IdLabel->setText("A5 00 00 0B 2C 7D 12 01 ");  // what the learn echo writes
        form.NameEdit->selectAll();
        QTest::keyClicks(form.NameEdit, "Team Drie");
        QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
        QVERIFY(Browsing(form));
        // Both flags must drop when the edit ends, because they are shared with code outside the
        // dialog.
        QCOMPARE(zebbo::learnBlink.load(), 0);
        QCOMPARE(zebbo::rankingActive.load(), 0);
        QCOMPARE(zebbo::BackgroundColour(form.ListBox1), zebbo::WindowColour());
        QCOMPARE(zebbo::BackgroundColour(form.LearnKeyId), zebbo::kSilver);
        QCOMPARE(zebbo::TextColour(form.LearnKeyId), zebbo::kBlack);
        QCOMPARE(Row(form, 2), QString("knop: 3  A5 00 00 0B 2C 7D 12 01  Team Drie"));

        // Button 1: the number cleared.
        DoubleClickRow(form, 0);
        QVERIFY(Editing(form));
        QTest::mouseClick(form.ClearButton, Qt::LeftButton);
        // The cleared text is eight zero bytes in the same 24-character form as any number,
        // trailing blank included, so it fits the row without special treatment.
        QCOMPARE(form.IdLabel->text(), zebbo::kClearedRomIdText);
        QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
        QCOMPARE(Row(form, 0), QString("knop: 1  00 00 00 00 00 00 00 00  De Bazen"));
        QVERIFY(zebbo::ButtonTable[1].romId == kButton1Id);  // only the working copies so far
        // Confirming a row writes no file; that is left to OK and Save.
        QVERIFY(!std::filesystem::exists(dir_->path() / "config.txt"));

        // Set to 1 here so that the check after exec() can show that closing the dialog drops it,
        // and the number is not treated as a press afterwards.
        zebbo::ScanState.newData.store(1);  // a number found while browsing stays pending
        QTest::mouseClick(form.SetupOKButton, Qt::LeftButton);
    });
    QCOMPARE(form.exec(), zebbo::kMrOk);
    QVERIFY(answer.Finished());

    QVERIFY(ButtonTable[3].romId == kButton3Id);  // the example: A5 ... 01 reads back as 01 ... A5
    QCOMPARE(zebbo::TeamNameText(ButtonTable[3].teamName), QString("Team Drie"));
    QVERIFY(ButtonTable[1].romId == RomId{});
    QCOMPARE(zebbo::TeamNameText(ButtonTable[1].teamName), QString("De Bazen"));
    // OK stores the port and the language too. Neither was touched, so both must come back with
    // the values that init() gave them.
    QCOMPARE(zebbo::Settings.comPort, 2);
    QCOMPARE(zebbo::Settings.language, 0);
    QCOMPARE(zebbo::ScanState.newData.load(), 0);
    const std::string file = ReadFile(dir_->path() / "config.txt");
    // Compares the whole file with the text made from the state in memory, so nothing may differ
    // between what is stored and what is in use. The two searches below then fix the line format
    // itself: number without its trailing blank, both fields in quotes, and a carriage return
    // before the line feed.
    QCOMPARE(file, zebbo::FormatConfigText());
    QVERIFY(file.find("-3  \"A5 00 00 0B 2C 7D 12 01\" \"Team Drie\"\r\n") != std::string::npos);
    QVERIFY(file.find("-1  \"00 00 00 00 00 00 00 00\" \"De Bazen\"\r\n") != std::string::npos);
    QVERIFY(form.ListBox1->isEnabled());
}

// Confirms edits in two rows and changes the port, then cancels. Confirmed edits live in the
// working copies alone, so the table, the settings and the folder must all be as they were.
void SetupTest::cancelDiscardsEdits() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    const auto tableBefore = ButtonTable;
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        for (int row : {0, 2}) {
            DoubleClickRow(form, row);
            QTest::mouseClick(form.ClearButton, Qt::LeftButton);
            QTest::keyClicks(form.NameEdit, "X");
            QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
        }
        form.Com4->setChecked(true);
        // Cancel has to drop a pending number just as OK does.
        zebbo::ScanState.newData.store(1);
        QTest::mouseClick(form.SetupCancelButton, Qt::LeftButton);
    });
    QCOMPARE(form.exec(), zebbo::kMrCancel);
    QVERIFY(answer.Finished());
    QVERIFY(ButtonTable[1].romId == tableBefore[1].romId);
    QVERIFY(ButtonTable[3].romId == tableBefore[3].romId);
    QCOMPARE(zebbo::TeamNameText(ButtonTable[3].teamName), QString("Drie"));
    QCOMPARE(zebbo::Settings.comPort, 2);
    QCOMPARE(zebbo::ScanState.newData.load(), 0);
    QVERIFY(!std::filesystem::exists(dir_->path() / "config.txt"));

    // Filling the form again reloads the working copies, rows and radio buttons from the untouched
    // state. Without that, the discarded edits would come back at the next opening.
    form.FillSetupScreen();
    QVERIFY(form.Com2->isChecked());
    QCOMPARE(Row(form, 2), QString("knop: 3  A5 00 00 0B 2C 7D 12 01  Drie"));
}

// An opening with the list disabled allows no row edits, but the port and the language can still
// be changed and saved. The table is written as well, so the teams must come through unchanged.
void SetupTest::portOnlyOpening() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.ListBox1->setEnabled(false);  // the controller's port-only opening
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        DoubleClickRow(form, 4);
        // Calls the double-click handler directly, past the disabled widget that swallows the
        // mouse. The handler itself must refuse to start an edit too.
        form.ListBox1Click();
        QVERIFY(Browsing(form));
        QTest::mouseClick(form.Com3, Qt::LeftButton);
        QTest::mouseClick(form.English, Qt::LeftButton);
        QTest::mouseClick(form.SetupOKButton, Qt::LeftButton);
    });
    QCOMPARE(form.exec(), zebbo::kMrOk);
    QVERIFY(answer.Finished());
    QCOMPARE(zebbo::Settings.comPort, 3);
    QCOMPARE(zebbo::Settings.language, 1);
    // The click on English rebuilt the rows, and OK then stored them. The numbers must survive
    // both steps.
    QVERIFY(ButtonTable[3].romId == kButton3Id);
    QVERIFY(ButtonTable[1].romId == kButton1Id);
    const std::string file = ReadFile(dir_->path() / "config.txt");
    QVERIFY(file.find("-c 3 ") != std::string::npos);
    QVERIFY(file.find("-l 1 ") != std::string::npos);
    QVERIFY(file.find("-1  \"6E 00 08 02 1F C3 5A 10\" \"De Bazen\"") != std::string::npos);
    QVERIFY(form.ListBox1->isEnabled());  // enabled again for the next opening
}

// Switching the language rebuilds the rows and the working copies from the button table. An edit
// that was confirmed but not saved is lost, which the change from "Nieuw" back to "De Bazen"
// shows.
void SetupTest::languageSwitchDiscardsEditsAndRelabels() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.show();
    DoubleClickRow(form, 0);
    QTest::mouseClick(form.ClearButton, Qt::LeftButton);
    form.NameEdit->setText("Nieuw");
    QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
    // The working copy holds the new name at this point, so its return to the old one further down
    // can come only from the switch.
    QCOMPARE(form.nameTexts[1], QString("Nieuw"));

    QTest::mouseClick(form.English, Qt::LeftButton);
    QVERIFY(form.English->isChecked());
    QCOMPARE(form.SetupOKButton->text(), QString("OK and Save"));
    QCOMPARE(form.Uitleg1->text(), QString("But. nr  internal buttonnumber    Team name"));
    QCOMPARE(form.LearnKeyId->text(), QString("Learn nr: Press Zebbo-button"));
    QCOMPARE(form.ClearButton->text(), QString("Clear number"));
    QCOMPARE(form.ListBox1->toolTip(), QString("Doubleclick to edit...."));
    // After a switch the English label starts with a small b, while FillSetupScreen writes
    // "But.:". The two expected spellings differ on purpose, so keep them apart when changing
    // either path.
    QCOMPARE(Row(form, 0), QString("but.: 1  6E 00 08 02 1F C3 5A 10  De Bazen"));
    QCOMPARE(Row(form, 9).left(7), QString("but.:10"));
    QCOMPARE(form.nameTexts[1], QString("De Bazen"));
    // The rebuilt list has no selected row, and the handler called below depends on a selection to
    // know which button to edit.
    QVERIFY(form.ListBox1->selectedItems().isEmpty());

    // A double-click that selects nothing starts no edit.
    form.ListBox1Click();
    QVERIFY(Browsing(form));

    // Clicking the radio that is already selected rebuilds nothing.
    form.ListBox1->item(5)->setText("marker");
    QTest::mouseClick(form.English, Qt::LeftButton);
    QCOMPARE(Row(form, 5), QString("marker"));

    // And back: Dutch labels; columns line up with the header in both languages.
    QTest::mouseClick(form.Nederlands, Qt::LeftButton);
    QCOMPARE(Row(form, 0), QString("knop: 1  6E 00 08 02 1F C3 5A 10  De Bazen"));
    // The two indices are those of the row layout: the number starts at column 9 and the name at
    // 34, so the header must start its words there too.
    QCOMPARE(form.Uitleg1->text().indexOf("intern"), 9);
    QCOMPARE(form.Uitleg1->text().indexOf("Team"), 34);
    QCOMPARE(Row(form, 0).indexOf("De Bazen"), 34);
}

// A switch in the middle of an edit keeps the edit alive. The labels change at once, the texts
// being edited stay, and confirming builds the row in the new language: the field still reads
// "knop: 3" while the row becomes "but.: 3".
void SetupTest::languageSwitchWhileEditing() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.show();
    DoubleClickRow(form, 2);
    form.NameEdit->setText("Tijdens");
    QTest::mouseClick(form.English, Qt::LeftButton);
    QVERIFY(Editing(form));
    QCOMPARE(form.KeyLabel->text(), QString("knop: 3"));  // the edit fields keep their texts
    QCOMPARE(form.NameEdit->text(), QString("Tijdens"));
    QCOMPARE(form.LearnKeyId->text(), QString("Learn nr: Press Zebbo-button"));
    QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
    QCOMPARE(Row(form, 2), QString("but.: 3  A5 00 00 0B 2C 7D 12 01  Tijdens"));
}

// A language click relabels the form but reaches Settings only through OK. After Cancel, the next
// FillSetupScreen therefore has to undo the switch, including the header and the clear caption,
// which a first Dutch showing would leave as designed.
void SetupTest::cancelAfterSwitchReopensInSavedLanguage() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        QTest::mouseClick(form.English, Qt::LeftButton);
        QTest::mouseClick(form.SetupCancelButton, Qt::LeftButton);
    });
    QCOMPARE(form.exec(), zebbo::kMrCancel);
    QCOMPARE(zebbo::Settings.language, 0);
    QVERIFY(form.English->isChecked());  // left as the user left it until the next opening
    form.FillSetupScreen();
    QVERIFY(form.Nederlands->isChecked());
    QCOMPARE(form.Uitleg1->text(), QString("Knop nr  intern knopnummer        Team naam"));
    QCOMPARE(form.ClearButton->text(), QString("Wis nummer"));
    QCOMPARE(Row(form, 0).left(7), QString("knop: 1"));
}

// Checks the two limits on a name separately: 20 characters for typing, and 24 bytes for what the
// table can hold. It calls the OK handler directly because the form is merely shown, not run with
// exec().
void SetupTest::twentyCharacterName() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.show();
    DoubleClickRow(form, 19);
    form.NameEdit->clear();
    // The first 20 characters are "Twintig tekens lang!", so "+extra" must not appear.
    QTest::keyClicks(form.NameEdit, "Twintig tekens lang!+extra");
    QCOMPARE(form.NameEdit->text(), QString("Twintig tekens lang!"));
    QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
    QCOMPARE(Row(form, 19), QString("knop:20  00 00 00 00 00 00 00 00  Twintig tekens lang!"));
    // 34 columns before the name plus 20 characters of name.
    QCOMPARE(Row(form, 19).size(), 54);
    // The whole row fits in the list without being cut off.
    const QFontMetrics metrics(form.ListBox1->font());
    QVERIFY(metrics.horizontalAdvance(Row(form, 19)) < form.ListBox1->viewport()->width());

    // Twenty characters that do not fit the table's 24 bytes are refused while typing, so
    // nothing is cut off when the name is stored.
    DoubleClickRow(form, 18);
    form.NameEdit->clear();
    // Each é takes two bytes in UTF-8, so 24 bytes hold 12 of them. Of the 15 sent, 12 stay, well
    // below the 20-character limit, which shows that the byte limit is what stopped them. The key
    // events are built by hand because each has to carry a letter outside ASCII.
    for (int i = 0; i < 15; ++i) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"));
        QApplication::sendEvent(form.NameEdit, &key);
    }
    QCOMPARE(form.NameEdit->text(), QString::fromUtf8("éééééééééééé"));
    QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
    form.SetupOKButtonClick();
    QCOMPARE(zebbo::TeamNameText(ButtonTable[19].teamName), QString::fromUtf8("éééééééééééé"));

    // Plain text, whatever the name holds.
    zebbo::StoreTeamName("<b>Bold</b>", ButtonTable[4].teamName);
    form.FillSetupScreen();
    QCOMPARE(Row(form, 3).mid(34), QString("<b>Bold</b>"));
}

// The typing limit of 20 must not cut a name of up to 24 characters from config.txt: it is
// shown whole, survives double-click, Enter, Enter, and is saved whole; typing cannot make
// it longer, and once shortened it cannot grow past 20 again.
void SetupTest::longerLoadedNameIsKeptWhole() {
    const QString longName = QStringLiteral("Vierentwintig tekens!!!!");
    // 21 characters, one past the typing limit; the name on button 5 has 24, the most the table
    // takes.
    SetTeam(1, "Eenentwintig tekens!!", kButton1Id);
    SetTeam(5, longName.toUtf8().constData(), kButton3Id);
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    QCOMPARE(form.NameEdit->text(), QString("Eenentwintig tekens!!"));  // button 1, shown at once
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        DoubleClickRow(form, 4);
        QCOMPARE(form.NameEdit->text(), longName);
        form.NameEdit->end(false);
        // The limit has been raised to the name's own 24 characters, so the extra key is refused
        // and nothing at the end is cut to make room.
        QTest::keyClicks(form.NameEdit, "x");
        QCOMPARE(form.NameEdit->text(), longName);
        QTest::keyClick(form.NameEdit, Qt::Key_Return);  // confirms the edit
        QCOMPARE(Row(form, 4), "knop: 5  A5 00 00 0B 2C 7D 12 01  " + longName);
        // The first Return ended the edit and enabled the list and the OK button again. This
        // second one, sent to the list, reaches OK as the default button; while the edit was open
        // it could not have done so.
        QTest::keyClick(form.ListBox1, Qt::Key_Return);  // OK and Save
    });
    QCOMPARE(form.exec(), zebbo::kMrOk);
    QVERIFY(answer.Finished());
    QCOMPARE(zebbo::TeamNameText(ButtonTable[5].teamName), longName);
    QCOMPARE(zebbo::TeamNameText(ButtonTable[1].teamName), QString("Eenentwintig tekens!!"));
    const std::string file = ReadFile(dir_->path() / "config.txt");
    QVERIFY(file.find("-5  \"A5 00 00 0B 2C 7D 12 01\" \"Vierentwintig tekens!!!!\"\r\n") !=
            std::string::npos);

    form.FillSetupScreen();
    form.show();
    DoubleClickRow(form, 4);
    form.NameEdit->end(false);
    // Five deletions leave 24 - 5 = 19 characters. The limit is back at 20, so "a" still fits
    // while "b" and "c" are refused.
    for (int i = 0; i < 5; ++i) QTest::keyClick(form.NameEdit, Qt::Key_Backspace);
    QCOMPARE(form.NameEdit->text(), QString("Vierentwintig teken"));
    QTest::keyClicks(form.NameEdit, "abc");
    QCOMPARE(form.NameEdit->text(), QString("Vierentwintig tekena"));
}

// Cancel after a port-only opening gives the list back for the next opening, as OK does.
void SetupTest::cancelEnablesTheListAgain() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.ListBox1->setEnabled(false);  // the controller's port-only opening
    ModalAnswerer answer;
    answer.Then([&](QWidget*) { QTest::mouseClick(form.SetupCancelButton, Qt::LeftButton); });
    QCOMPARE(form.exec(), zebbo::kMrCancel);
    QVERIFY(answer.Finished());
    QVERIFY(form.ListBox1->isEnabled());
    QCOMPARE(zebbo::BackgroundColour(form.ListBox1), zebbo::WindowColour());
}

void SetupTest::romIdTextRoundTrip_data() {
    QTest::addColumn<RomId>("romId");
    QTest::addColumn<QString>("text");
    QTest::newRow("example") << kButton3Id << "A5 00 00 0B 2C 7D 12 01 ";
    QTest::newRow("no number") << RomId{} << "00 00 00 00 00 00 00 00 ";
    QTest::newRow("all ones") << RomId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
                              << "FF FF FF FF FF FF FF FF ";
    // Uses all sixteen hexadecimal digits once each, so a wrong byte order, swapped digits within
    // a byte or a wrong letter would all show.
    QTest::newRow("every digit") << RomId{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}
                                 << "FE DC BA 98 76 54 32 10 ";
}

// Converts in both directions. The text is 8 bytes of three characters each, two digits and a
// blank, which makes 24. The form cut to 23 characters must also be readable, as that is how
// config.txt holds a number.
void SetupTest::romIdTextRoundTrip() {
    QFETCH(RomId, romId);
    QFETCH(QString, text);
    QCOMPARE(zebbo::RomIdToText(romId), text);
    QCOMPARE(zebbo::RomIdToText(romId).size(), 24);
    QVERIFY(zebbo::TextToRomId(text) == romId);
    QVERIFY(zebbo::TextToRomId(text.left(23)) == romId);  // the trailing blank is not read
}

void SetupTest::keyboard_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("expected");
    QTest::newRow("Enter in the list presses OK and Save") << "list-enter" << zebbo::kMrOk;
    QTest::newRow("Escape presses Cancel") << "escape" << zebbo::kMrCancel;
    QTest::newRow("Enter on the focused Cancel button") << "cancel-enter" << zebbo::kMrCancel;
    // The expected result is Cancel because the script ends with an Escape after the edit is over;
    // the Escape during the edit must not close anything.
    QTest::newRow("while editing: Escape nothing, Enter confirms") << "edit" << zebbo::kMrCancel;
}

// One test runs all scripts, and each must close the dialog itself or exec() would not return.
// Besides the result, config.txt must exist exactly when the dialog ended with OK.
void SetupTest::keyboard() {
    QFETCH(QString, script);
    QFETCH(int, expected);
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    bool checked = false;
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        if (script == "list-enter") {
            form.ListBox1->setFocus();
            QTest::keyClick(form.ListBox1, Qt::Key_Return);
        } else if (script == "escape") {
            // Escape on a control that is not a button; the dialog may not have given
            // out its focus yet when the first poll comes.
            form.ListBox1->setFocus();
            QTest::keyClick(form.ListBox1, Qt::Key_Escape);
        } else if (script == "cancel-enter") {
            // OK is the default button, yet Enter must press the button that has the focus.
            form.SetupCancelButton->setFocus();
            QTest::keyClick(form.SetupCancelButton, Qt::Key_Return);
        } else {
            DoubleClickRow(form, 1);
            QTest::keyClick(form.NameEdit, Qt::Key_Escape);
            const bool stillEditing = Editing(form) && form.isVisible();
            form.NameEdit->setText("Twee");
            QTest::keyClick(form.NameEdit, Qt::Key_Return);
            // Collected in a flag and verified after exec(): a QVERIFY at this point would return
            // from the lambda and skip the Escape below, which closes the dialog.
            checked = stillEditing && Browsing(form) && form.isVisible() &&
                      Row(form, 1).endsWith("  Twee");
            QTest::keyClick(form.ListBox1, Qt::Key_Escape);
        }
    });
    QCOMPARE(form.exec(), expected);
    QVERIFY(answer.Finished());
    if (script == "edit") QVERIFY(checked);
    QCOMPARE(std::filesystem::exists(dir_->path() / "config.txt"), expected == zebbo::kMrOk);
}

// A number learnt for button 4 that button 1 holds already must not end up in both rows
// (pressing button 1 would then rank button 4's team): the dialog names button 1 and either
// moves the number (button 1 loses it) or leaves both rows as they were. Bytes 1 to 7 decide,
// as in the scanner's matching: another family code is the same button.
void SetupTest::aNumberAnotherRowHolds_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<RomId>("learnt");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("moveCaption");
    const QString english =
        "This number belongs to button 1 (De Bazen) already.\nMove it to "
        "button 4? Button 1 then no longer has it.";
    const QString dutch =
        "Dit nummer hoort al bij knop 1 (De Bazen).\nVerplaatsen naar knop 4? "
        "Knop 1 heeft het dan niet meer.";
    // Same number with byte 0 changed from 0x10 to 0x01. It must still be taken for button 1's
    // number, although a comparison of all eight bytes would call it different.
    RomId otherFamily = kButton1Id;
    otherFamily[0] = 0x01;
    QTest::newRow("english, move") << 1 << "move" << kButton1Id << english << "&Move to button 4";
    QTest::newRow("dutch, move") << 0 << "move" << kButton1Id << dutch << "&Verplaats naar knop 4";
    // The move caption stays empty in rows that do not press that button, since the test reads it
    // for the "move" answer alone.
    QTest::newRow("english, leave") << 1 << "leave" << kButton1Id << english << "";
    QTest::newRow("dutch, Escape leaves") << 0 << "escape" << kButton1Id << dutch << "";
    QTest::newRow("another family code, move")
        << 1 << "move" << otherFamily << english << "&Move to button 4";
}

// Puts a number held by button 1 into the edit of button 4 and confirms it. The question box then
// opens inside the click on the edit's OK button, so the answerer has to be set up first; by the
// time the click returns, the question has been answered.
void SetupTest::aNumberAnotherRowHolds() {
    QFETCH(int, language);
    QFETCH(QString, answer);
    QFETCH(RomId, learnt);
    QFETCH(QString, question);
    QFETCH(QString, moveCaption);
    zebbo::Settings.language = language;
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.show();
    DoubleClickRow(form, 3);
    zebbo::StoreTeamName("Vier", ButtonTable[4].teamName);
    form.NameEdit->setText("Vier");
    form.IdLabel->setText(zebbo::RomIdToText(learnt));  // what the learn echo writes
    QString asked;
    ModalAnswerer answerer;
    answerer.Then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // The first modal window the answerer meets must be the question itself; if it is another
        // kind of window, the test fails here.
        QVERIFY(box != nullptr);
        asked = box->text();
        for (QAbstractButton* button : box->buttons()) {
            // The moving button is found by its exact caption, including the & that marks its
            // shortcut key, so the caption is tested along with the answer. The refusing button is
            // found by its role, whatever its text.
            if (answer == "move" && button->text() == moveCaption) button->click();
            if (answer == "leave" && box->buttonRole(button) == QMessageBox::RejectRole)
                button->click();
        }
        if (answer == "escape") QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::mouseClick(form.EditOKButton, Qt::LeftButton);
    QVERIFY(answerer.Finished());
    QCOMPARE(asked, question);
    const QString number1 = zebbo::RomIdToText(kButton1Id);
    if (answer == "move") {
        QVERIFY(Browsing(form));
        // The blanks check the layout too: two before the number, then the cleared text with its
        // own trailing blank, one more, and the name, which stays although the number is gone.
        QVERIFY(Row(form, 0).endsWith("  " + zebbo::kClearedRomIdText + " De Bazen"));
        QVERIFY(Row(form, 3).endsWith(zebbo::RomIdToText(learnt) + " Vier"));
    } else {
        // Still editing button 4, with its own number back; both rows as they were.
        QVERIFY(Editing(form));
        // Refusing puts back the number button 4 had, here all zeros, and not the learnt one.
        // Other empty rows show the same zeros, and the confirmation below still must not ask.
        QCOMPARE(form.IdLabel->text(), zebbo::kClearedRomIdText);
        QTest::mouseClick(form.EditOKButton, Qt::LeftButton);  // no question for its own number
        QVERIFY(Browsing(form));
        QVERIFY(Row(form, 0).contains(number1));
        QVERIFY(Row(form, 3).contains(zebbo::kClearedRomIdText));
    }
    form.SetupOKButtonClick();
    QVERIFY(ButtonTable[1].romId == (answer == "move" ? RomId{} : kButton1Id));
    // After a move the learnt number is stored with its own byte 0, also where that differs from
    // the one button 1 had. So 0x01 reaches the table in the row with the other family code.
    QVERIFY(ButtonTable[4].romId == (answer == "move" ? learnt : RomId{}));
    QCOMPARE(zebbo::TeamNameText(ButtonTable[4].teamName), QString("Vier"));
}

// config.txt closes a name at its first double quote, so the name box takes none.
void SetupTest::nameBoxRefusesADoubleQuote() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.show();
    DoubleClickRow(form, 1);
    form.NameEdit->clear();
    // The quotes are dropped one key at a time and the other letters go in, which leaves "Team
    // Twee".
    QTest::keyClicks(form.NameEdit, "Team \"Twee\"");
    QCOMPARE(form.NameEdit->text(), QString("Team Twee"));
    QApplication::clipboard()->setText("Over \"quotes\"");
    form.NameEdit->paste();
    // A paste containing a quote is refused as a whole; the text is not filtered and then
    // inserted.
    QCOMPARE(form.NameEdit->text(), QString("Team Twee"));
}

QuestionSettings GameShow() {
    return {.openAfterReading = true,
            .earlyLockoutMs = 400,
            .answerSeconds = 45,
            .pointsRight = 10,
            .pointsWrong = -5};
}

// Out-of-range values from a caller are shown at the nearest end of their range.
void SetupTest::questionBoxShowsAndGivesBackItsSettings() {
    TSetupScreen form(mainWindow_.get());
    QCOMPARE(form.GetQuestionSettings(), QuestionSettings{});
    QVERIFY(!form.EarlyLockout->isEnabled());  // an early press needs closed buttons

    form.SetQuestionSettings(GameShow());
    QCOMPARE(form.GetQuestionSettings(), GameShow());
    QVERIFY(form.OpenAfterReading->isChecked() && form.EarlyLockout->isEnabled());
    QCOMPARE(form.AnswerClock->currentText(), QString("45 s"));
    form.SetQuestionSettings({false, 250, 10, 1, 0});
    QCOMPARE(form.AnswerClock->currentIndex(), 3);  // the preset
    QCOMPARE(form.AnswerClock->currentText(), QString("10 s"));
    QVERIFY(!form.EarlyLockout->isEnabled());

    // The lockout is limited even though its field is disabled, and it is still returned, so
    // turning the option off does not lose the value. The points are limited on both sides of
    // zero.
    form.SetQuestionSettings({false, 99999, 99999, 2000000, -2000000});
    QCOMPARE(form.GetQuestionSettings(),
             (QuestionSettings{false, zebbo::kMaxEarlyLockoutMs, zebbo::kMaxAnswerSeconds,
                               zebbo::kMaxPoints, -zebbo::kMaxPoints}));
}

// The answer clock: a preset, or any whole number of seconds typed in; what cannot be
// read is refused while typing, and a text left half-typed goes back to the last good one.
void SetupTest::answerClockTyping_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("whileTyping");  // what the box took of it
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("shown");  // once the text is left
    QTest::newRow("a number") << "45"
                              << "45" << 45 << "45 s";
    QTest::newRow("with its unit") << "7 s"
                                   << "7 s" << 7 << "7 s";
    QTest::newRow("a preset's number") << "30"
                                       << "30" << 30 << "30 s";
    QTest::newRow("the largest") << "3600"
                                 << "3600" << 3600 << "3600 s";
    // "360" is within the range, but a further 1 would make 3601, past the limit of 3600. That key
    // is refused and 360 stands.
    QTest::newRow("past the largest: the last digit refused") << "3601"
                                                              << "360" << 360 << "360 s";
    QTest::newRow("zero is off") << "0"
                                 << "0" << 0 << "uit";
    // The form is in Dutch here, yet the English word is accepted in capitals; when the box is
    // left it turns into the Dutch "uit".
    QTest::newRow("the off word, either language") << "OFF"
                                                   << "OFF" << 0 << "uit";
    QTest::newRow("letters refused") << "abc"
                                     << "" << 20 << "20 s";
    QTest::newRow("half the off word") << "ui"
                                       << "ui" << 20 << "20 s";
    QTest::newRow("nothing") << ""
                             << "" << 20 << "20 s";
    // No completion from the list: 1 stays 1, not 10 s.
    QTest::newRow("the start of a preset") << "1"
                                           << "1" << 1 << "1 s";
}

// Replaces the text key by key, so that the check made while typing and the one made on leaving
// are tested separately. The second is started by calling its handler directly instead of moving
// the focus.
void SetupTest::answerClockTyping() {
    QFETCH(QString, typed);
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    // Sets 20 seconds as the last good value, the one an unreadable or empty text must go back to.
    form.SetQuestionSettings({false, 250, 20, 1, 0});
    form.show();
    form.activateWindow();
    // Focus takes effect in an active window only, so without this wait the setFocus() below might
    // do nothing and the completion would go untested.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.AnswerClock->setFocus();  // the list's completion works on a focused box only
    form.AnswerClock->lineEdit()->selectAll();
    QTest::keyClick(form.AnswerClock->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(form.AnswerClock->lineEdit(), typed);
    QTEST(form.AnswerClock->lineEdit()->text(), "whileTyping");
    form.AnswerClockEdited();  // the text is left
    QTEST(form.GetQuestionSettings().answerSeconds, "seconds");
    QTEST(form.AnswerClock->currentText(), "shown");
}

// Changes every field of the question box and follows the values to three places: the signal,
// question.txt read back from disk, and the box at the next opening. Before OK there must be
// neither a signal nor a file.
void SetupTest::okSavesQuestionTxtBesideConfigTxt() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    QSignalSpy changed(&form, &TSetupScreen::questionSettingsChanged);
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        // This click comes first because it enables the lockout field that is set next.
        QTest::mouseClick(form.OpenAfterReading, Qt::LeftButton);
        form.EarlyLockout->setValue(400);
        // Entry 4 of the list is 30 seconds, which is the third value expected in the saved
        // settings below.
        form.AnswerClock->setCurrentIndex(4);
        form.PointsRight->setValue(10);
        form.PointsWrong->setValue(-5);
        QVERIFY(changed.isEmpty());
        QVERIFY(!std::filesystem::exists(dir_->path() / "question.txt"));
        QTest::mouseClick(form.SetupOKButton, Qt::LeftButton);
    });
    QCOMPARE(form.exec(), zebbo::kMrOk);
    QVERIFY(answer.Finished());

    const QuestionSettings saved{true, 400, 30, 10, -5};
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].value<QuestionSettings>(), saved);
    QuestionSettings read;
    QVERIFY(zebbo::ReadQuestionSettings((dir_->path() / "question.txt").string(), &read, nullptr));
    QCOMPARE(read, saved);
    QCOMPARE(ReadFile(dir_->path() / "config.txt"), zebbo::FormatConfigText());  // as ever
    // The next opening shows them, and Cancel then keeps them.
    form.FillSetupScreen();
    // Cancel goes back to the last saved settings, not to those the form was built with, so OK
    // must have made the new values the ones to return to.
    form.SetupCancelButtonClick();
    QCOMPARE(form.GetQuestionSettings(), saved);
}

// The values set after FillSetupScreen are the ones Cancel must restore. Three fields are changed,
// Escape ends the dialog, and the box must hold the old values again, with no signal sent and no
// file written.
void SetupTest::cancelPutsTheQuestionBoxBack() {
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    form.SetQuestionSettings(GameShow());
    QSignalSpy changed(&form, &TSetupScreen::questionSettingsChanged);
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        QTest::mouseClick(form.OpenAfterReading, Qt::LeftButton);
        form.AnswerClock->setCurrentIndex(0);
        form.PointsWrong->setValue(0);
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    QCOMPARE(form.exec(), zebbo::kMrCancel);
    QVERIFY(answer.Finished());
    QCOMPARE(form.GetQuestionSettings(), GameShow());
    QCOMPARE(form.AnswerClock->currentText(), QString("45 s"));
    QVERIFY(changed.isEmpty());
    QVERIFY(!std::filesystem::exists(dir_->path() / "question.txt"));
}

// question.txt cannot be written (a folder has its name): the message says so in the
// dialog's language, config.txt is saved all the same, the host hears of no change, and the
// box keeps what the user chose for the next opening.
void SetupTest::aFailedQuestionSaveSaysSoAndKeepsTheValues_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("message");
    // The folder does not exist yet when the rows are made, so %1 stands in for its path and the
    // test fills it in.
    const QString reason = "\ncannot save %1/question.txt: Is a directory";
    QTest::newRow("Dutch") << 0
                           << "System error|De instellingen van de vraag zijn niet bewaard." +
                                  reason;
    QTest::newRow("English") << 1 << "System error|The question settings were not saved." + reason;
}

void SetupTest::aFailedQuestionSaveSaysSoAndKeepsTheValues() {
    QFETCH(int, language);
    QFETCH(QString, message);
    zebbo::Settings.language = language;
    // A folder with the file's name makes the write fail for any user, which removing write
    // permission would not do for an administrator.
    std::filesystem::create_directory(dir_->path() / "question.txt");
    std::vector<QString> shown;
    // Collects the message as "caption|text" instead of opening a box, so no second modal window
    // has to be answered. The views are converted with their lengths because a string_view need
    // not end in a zero byte.
    zebbo::SetErrorBox([&](std::string_view caption, std::string_view text) {
        shown.push_back(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())) +
                        "|" + QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    });
    TSetupScreen form(mainWindow_.get());
    form.FillSetupScreen();
    QSignalSpy changed(&form, &TSetupScreen::questionSettingsChanged);
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        // Starts from the default settings, so that the 3 points set next are the user's one
        // choice to be kept.
        form.SetQuestionSettings({});
        form.PointsRight->setValue(3);
        QTest::mouseClick(form.SetupOKButton, Qt::LeftButton);
    });
    // The dialog still ends with OK, although one of its two files could not be written.
    QCOMPARE(form.exec(), zebbo::kMrOk);
    // The handler refers to the local list of messages, so it is removed before that list goes out
    // of scope and a later test could call it.
    zebbo::SetErrorBox(nullptr);
    QVERIFY(answer.Finished());
    // Comparing the whole list also proves that exactly one message was shown.
    QCOMPARE(shown, std::vector<QString>{message.arg(QString::fromStdString(dir_->path()))});
    QVERIFY(changed.isEmpty());
    QCOMPARE(ReadFile(dir_->path() / "config.txt"), zebbo::FormatConfigText());
    // Filling the form for the next opening must leave the unsaved choice in the box and not bring
    // back the earlier settings.
    form.FillSetupScreen();
    QCOMPARE(form.GetQuestionSettings().pointsRight, 3);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the test class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(SetupTest)
#include "setup_test.moc"
