// Shows one of the dialogs with sample contents, for looking at it on a screen:
//   zebbo_dialogs_demo welcome|welcome-en|help|help-bottom|setup|setup-en|setup-edit|setup-port
// Not a test; the windows stay open until closed.
#include <QApplication>
#include <QFontInfo>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>

#include "dialogs/Help.h"
#include "dialogs/Welcome.h"
#include "dialogs/colours.h"
#include "dialogs/setupmain.h"
#include "dialogs/team_name.h"
#include "state/program_state.h"

namespace {

// QFontInfo describes the font the system matched, not the one the widget asked for, so a
// substituted family or size shows up on standard error.
void FontReport(const char* name, const QWidget* widget) {
    const QFontInfo info(widget->font());
    std::fprintf(stderr, "%-16s %-18s %2dpx bold=%d italic=%d\n", name, qPrintable(info.family()),
                 info.pixelSize(), info.bold(), info.italic());
}

// Fills buttons 1 to 5 of the global table, which the setup scenes show. The table counts from 1
// and names from 0, hence j - 1: button 2 gets the 20-character name.
void SampleTable() {
    const char* names[] = {"De Bazen", "Twintig tekens lang!", "Drie", "", "Quizmasters"};
    for (int j = 1; j <= 5; ++j) {
        zebbo::StoreTeamName(names[j - 1], zebbo::ButtonTable[j].teamName);
        // Button 4 has an empty name and its romId is left untouched. The others differ in their
        // second byte: 0x10, 0x20, 0x30 and 0x50.
        if (j != 4)
            zebbo::ButtonTable[j].romId = {0x01, std::uint8_t(0x10 * j), 0x7D, 0x2C, 0x0B, 0, 0,
                                           0xA5};
    }
    zebbo::Settings.comPort = 2;
}

}  // namespace

// The scene is matched by prefix, so any word that starts with neither "welcome" nor "help" ends
// up at the setup screen.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString(argv[1]) : QString("welcome");
    QWidget mainWindow;
    mainWindow.setWindowTitle("Zebborank");
    mainWindow.resize(300, 120);
    mainWindow.move(10, 10);
    mainWindow.show();

    if (what.startsWith("welcome")) {
        zebbo::TWelcomeForm form(&mainWindow);
        const bool english = what == "welcome-en";
        form.WelcomeComport->setText(
            english ? QString::asprintf("The comport (RS232) is: %1d", 3)
                    : QString::asprintf("Ingestelde (RS232) Compoort: %1d", 1));
        form.LoadLabel->setText(english ? "Right comport?" : "Compoort goed ingesteld?");
        form.ToSetupButton->setText(english ? "&ComportSetup" : "&CompoortSetup");
        form.ProgressBar1->setValue(0);
        // Declared after form, so it is destroyed first and its lambda cannot run on a dead form.
        // It ticks only while exec() runs the event loop.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (form.ProgressBar1->value() < 120) form.StepIt();
        });
        tick.start(50);
        FontReport("WelcomeLabel", form.WelcomeLabel);
        FontReport("WelcomeComport", form.WelcomeComport);
        FontReport("LoadLabel", form.LoadLabel);
        FontReport("HelpButton", form.HelpButton);
        return form.exec();
    }
    if (what.startsWith("help")) {
        zebbo::THelpForm form(&mainWindow);
        if (what == "help-bottom") {
            // Waits until exec() has shown the dialog, because the scroll bar's maximum depends on
            // the laid-out text.
            QTimer::singleShot(500, [&] {
                form.HelpScroll->verticalScrollBar()->setValue(
                    form.HelpScroll->verticalScrollBar()->maximum());
            });
        }
        FontReport("HelpMemo", form.HelpMemo);
        return form.exec();
    }
    // The table and the language are globals, set before the form is built and filled.
    SampleTable();
    zebbo::Settings.language = what == "setup-en" ? 1 : 0;
    zebbo::TSetupScreen form(&mainWindow);
    form.FillSetupScreen();
    form.SetQuestionSettings({.openAfterReading = true,
                              .earlyLockoutMs = 250,
                              .answerSeconds = 10,
                              .pointsRight = 10,
                              .pointsWrong = -5});
    if (what == "setup-port") form.ListBox1->setEnabled(false);
    if (what == "setup-edit") {
        // Runs once the dialog is open. Row 1 is the second row; selecting it from code is no
        // click, so the click handler is called by hand.
        QTimer::singleShot(300, [&] {
            form.ListBox1->setCurrentRow(1);
            form.ListBox1Click();
            zebbo::SetColours(form.LearnKeyId, zebbo::kRed, zebbo::kWhite);
        });
    }
    // The reports come before exec(), which blocks until the dialog is closed.
    FontReport("Compoort", form.Compoort);
    FontReport("English", form.English);
    FontReport("ListBox1", form.ListBox1);
    FontReport("Uitleg1", form.Uitleg1);
    FontReport("LearnKeyId", form.LearnKeyId);
    FontReport("SetupOKButton", form.SetupOKButton);
    return form.exec();
}
