// The setup dialog: the serial port, the language, and for each of the 20 buttons its ROM
// number and team name. It edits working copies of the button table; "OK en Save" / "OK and
// Save" stores them in Settings and ButtonTable and writes config.txt, Cancel drops them.
// Below them, the question box: how the host runs a question (round/question_settings.h),
// saved beside config.txt in question.txt by the same button.
//
// Learning a number runs together with the main window's timer, which keeps ticking while
// the dialog is open: while a row is being edited IdLabel is enabled, the timer writes the
// number of a pressed button into it (RomIdToText form) and blinks LearnKeyId's colours.
#pragma once

#include <QDialog>
#include <QMetaType>
#include <QString>
#include <array>

#include "round/question_settings.h"
#include "state/program_state.h"
#include "ui_setupmain.h"

class QKeyEvent;
class QShowEvent;

namespace zebbo {

// A ROM number as the dialog shows it: byte 7 (the CRC) down to byte 0 (the family code),
// each as two upper-case hex digits and a blank: 24 characters.
QString RomIdToText(const RomId& romId);

// The inverse of RomIdToText: characters 3k and 3k+1 are the high and low digit of byte
// 7-k; the blanks are not looked at. "0".."9" and "A".."F" read as hex digits; any other
// character reads as its code minus 48 (up to "9") or minus 55, kept to 8 bits, and a
// missing character as 0.
RomId TextToRomId(const QString& text);

// The cleared number, as ClearButtonClick shows it.
inline const QString kClearedRomIdText = QStringLiteral("00 00 00 00 00 00 00 00 ");

class TSetupScreen : public QDialog, public ::Ui::TSetupScreen {
    Q_OBJECT

  public:
    // A window-modal dialog over parent (the main window), with no close box: it closes
    // with SetupOKButton (kMrOk) or SetupCancelButton (kMrCancel).
    explicit TSetupScreen(QWidget* parent = nullptr);
    // The answer clock's box loses the focus while the window is taken down, when this
    // window's part of it is already gone: it is cut off first.
    ~TSetupScreen() override;

    // Loads Settings and ButtonTable into the dialog; called before every showing. The
    // question box keeps what it shows.
    void FillSetupScreen();

    // The question's settings the box shows, and goes back to on Cancel. Values out of
    // their ranges are shown at the nearest end.
    void SetQuestionSettings(const QuestionSettings& settings);
    // What the question box shows now.
    QuestionSettings GetQuestionSettings() const;

    // The handlers, bound to their controls; callable directly as well.
    void ListBox1Click();           // double-click on the list: edit the selected button
    void EditOKButtonClick();       // end the edit, keeping number and name (a number that
                                    // another row holds: move it here, or keep editing)
    void SetupCancelButtonClick();  // close without saving
    void ClearButtonClick();        // the edited button's number becomes all zeros
    void SetupOKButtonClick();      // save and close
    void EnglishClick();            // the English radio became selected
    void NederlandsClick();         // the Dutch radio became selected
    void AnswerClockEdited();       // the answer clock's text was left or confirmed

    // Escape and a close request from the window system: press SetupCancelButton while it
    // is enabled, otherwise nothing.
    void reject() override;

    // The working copies, indexed by button number 1..20 (index 0 unused).
    std::array<QString, kButtonCount + 1> keyTexts;   // row label, 7 characters
    std::array<QString, kButtonCount + 1> idTexts;    // RomIdToText form, 24 characters
    std::array<QString, kButtonCount + 1> nameTexts;  // team name as being edited
    std::array<QString, kButtonCount + 1> rowTexts;   // the list row
    int editIndex = 0;                                // list row being edited (button - 1)

  signals:
    // "OK and Save" wrote question.txt with these settings. Not sent when the save failed
    // (after its message); the box then keeps what the host chose.
    void questionSettingsChanged(const zebbo::QuestionSettings& settings);

  protected:
    // Enter presses the focused button, else the enabled default button (EditOKButton while
    // editing, SetupOKButton otherwise).
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Rebuilds all working copies from ButtonTable with the row label format labelFormat
    // and refills the list with them; no row is selected afterwards.
    void LoadWorkingCopies(const char* labelFormat);
    // Puts a team name into NameEdit whole. Typing admits 20 characters, but a name of up
    // to 24 from config.txt is shown and kept; typing never makes it longer.
    void ShowName(const QString& name);
    // Disables the edit panel and its fields, hides the learn prompt.
    void CloseEditPanel();
    // Enables the list again and gives it the window colour.
    void ReleaseList();
    // A number learnt for button k that other rows hold already: asks whether to move it
    // (the others lose it) or to leave every row as it was. Returns false for leaving; true
    // when the number may be taken, also when nobody else holds it.
    bool SettleSharedNumber(int k, const QString& idText);
    // The question box's texts in the language of the radios.
    void LabelQuestionBox(bool dutch);
    // Shows a number of seconds in the answer clock, a preset's entry where there is one.
    void ShowAnswerSeconds(int seconds);
    // Writes question.txt beside config.txt; a failure shows why.
    void SaveQuestionSettings();

    QuestionSettings questionSettings_;  // given by the host or last saved
    int answerSeconds_ = 0;              // the answer clock's last readable text
};

}  // namespace zebbo

Q_DECLARE_METATYPE(zebbo::QuestionSettings)
