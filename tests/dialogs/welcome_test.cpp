// The welcome dialog: its modal results, its keys and the design the controller relies on.
#include "dialogs/Welcome.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "dialogs/colours.h"
#include "dialogs/modal_result.h"
#include "tests/support/modal_answerer.h"

using zebbo::TWelcomeForm;
using zebbo::testing::ModalAnswerer;

// Drives the welcome dialog the way a user and the controller would and checks what exec() and
// result() give back. As exec() blocks until the dialog closes, a test first hands its actions to
// a ModalAnswerer, which runs them while the dialog is open, and only then calls exec(). Values
// that a callback sees are kept in locals and compared after exec() has returned. The design and
// progress bar tests never show the dialog; they read its widgets and step the bar directly.
class WelcomeTest : public QObject {
    Q_OBJECT

  private slots:
    void modalResults_data();
    void modalResults();
    void escapeDoesNothing();
    void controllerClosesHiddenDialog();
    void otherWindowsStayUsable();
    void design();
    void progressBar();
};

// The action words are matched by plain string comparison in modalResults(), so a new row needs a
// branch there with the same word. Without one nothing would close the dialog.
void WelcomeTest::modalResults_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");
    QTest::newRow("help button") << "help" << zebbo::kMrRetry;
    QTest::newRow("setup button") << "setup" << zebbo::kMrYes;
    QTest::newRow("Enter right after opening presses the setup button") << "enter" << zebbo::kMrYes;
    QTest::newRow("Enter on the help button") << "tab-enter" << zebbo::kMrRetry;
    QTest::newRow("close box") << "close" << zebbo::kMrCancel;
    QTest::newRow("closed by the controller") << "controller" << zebbo::kMrOk;
}

void WelcomeTest::modalResults() {
    QFETCH(QString, action);
    QFETCH(int, expected);
    QWidget mainWindow;
    mainWindow.show();
    TWelcomeForm form(&mainWindow);
    ModalAnswerer answer;
    answer.Then([&](QWidget* modal) {
        QCOMPARE(modal, &form);
        // The "enter" row sends its key to the focused widget, so it rests on the setup button
        // having the focus at opening.
        QCOMPARE(form.focusWidget(), form.ToSetupButton);
        if (action == "help") QTest::mouseClick(form.HelpButton, Qt::LeftButton);
        if (action == "setup") QTest::mouseClick(form.ToSetupButton, Qt::LeftButton);
        if (action == "enter") QTest::keyClick(form.focusWidget(), Qt::Key_Return);
        if (action == "tab-enter") {
            // Enter now has to give kMrRetry instead of kMrYes, which shows that the key follows
            // the focus and is not tied to the setup button.
            form.HelpButton->setFocus(Qt::TabFocusReason);
            QTest::keyClick(form.HelpButton, Qt::Key_Return);
        }
        if (action == "close") form.close();  // what the window system does for the close box
        if (action == "controller") form.done(zebbo::kMrOk);
    });
    QCOMPARE(form.exec(), expected);
    QCOMPARE(form.result(), expected);  // stays readable after the dialog closed
    QVERIFY(answer.Finished());
}

// QDialog by default rejects itself on Escape. The key goes out in one step and the dialog is
// examined in the next, so a close caused by the key would already show.
void WelcomeTest::escapeDoesNothing() {
    QWidget mainWindow;
    mainWindow.show();
    TWelcomeForm form(&mainWindow);
    // Starts false so that the test also fails when the second step never runs.
    bool stillOpen = false;
    ModalAnswerer answer;
    answer.Then([&](QWidget*) { QTest::keyClick(form.focusWidget(), Qt::Key_Escape); })
        .Then([&](QWidget* modal) {
            stillOpen = modal == &form && form.result() == zebbo::kMrNone;
            form.done(zebbo::kMrOk);
        });
    QCOMPARE(form.exec(), zebbo::kMrOk);
    QVERIFY(stillOpen);
    QVERIFY(answer.Finished());
}

// The controller reads the result on later timer ticks and closes the dialog itself, also
// after the close box has already hidden it.
void WelcomeTest::controllerClosesHiddenDialog() {
    QWidget mainWindow;
    mainWindow.show();
    TWelcomeForm form(&mainWindow);
    ModalAnswerer answer;
    answer.Then([&](QWidget*) { form.close(); });
    QCOMPARE(form.exec(), zebbo::kMrCancel);
    QVERIFY(form.isHidden());
    // done() on the hidden dialog replaces the kMrCancel of the close box with kMrOk and must not
    // bring the window back.
    form.done(zebbo::kMrOk);
    QCOMPARE(form.result(), zebbo::kMrOk);
    QVERIFY(form.isHidden());

    // A new showing starts with no result again.
    ModalAnswerer again;
    int resultWhileOpen = -1;
    again.Then([&](QWidget*) {
        resultWhileOpen = form.result();
        form.done(zebbo::kMrOk);
    });
    QCOMPARE(form.exec(), zebbo::kMrOk);
    // The result was kMrOk before this second exec(), so reading kMrNone inside it shows that the
    // old value was cleared.
    QCOMPARE(resultWhileOpen, zebbo::kMrNone);
}

// Modal to the main window only: the simulator's button panel, another top-level window,
// takes clicks while the dialog is open; the main window does not.
void WelcomeTest::otherWindowsStayUsable() {
    QWidget mainWindow;
    auto* mainButton = new QPushButton("main", &mainWindow);
    mainWindow.show();
    QWidget panel;
    auto* panelButton = new QPushButton("button 1", &panel);
    panel.move(400, 0);
    panel.show();
    // The clicks go to the native window handle, which has to be on screen before it can take
    // them.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    int mainClicks = 0;
    int panelClicks = 0;
    connect(mainButton, &QPushButton::clicked, [&] { ++mainClicks; });
    connect(panelButton, &QPushButton::clicked, [&] { ++panelClicks; });

    TWelcomeForm form(&mainWindow);
    ModalAnswerer answer;
    answer.Then([&](QWidget*) {
        // Through the window system, where modality is enforced.
        QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {},
                          panelButton->geometry().center());
        QTest::mouseClick(mainWindow.windowHandle(), Qt::LeftButton, {},
                          mainButton->geometry().center());
    });
    // Closing is a step of its own, so both clicks are sent while the dialog is still open.
    answer.ThenDone(zebbo::kMrOk);
    QCOMPARE(form.exec(), zebbo::kMrOk);
    QCOMPARE(panelClicks, 1);
    QCOMPARE(mainClicks, 0);
}

void WelcomeTest::design() {
    QWidget mainWindow;
    TWelcomeForm form(&mainWindow);
    QCOMPARE(form.windowTitle(), QString("Welcome"));
    QCOMPARE(form.size(), QSize(386, 214));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // Window modality blocks the parent window but not unrelated top-level windows;
    // otherWindowsStayUsable() tests the effect.
    QCOMPARE(form.windowModality(), Qt::WindowModal);
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    QCOMPARE(form.WelcomeLabel->text(), QString(" Zebborank V1.0 "));
    QCOMPARE(form.WelcomeLabel->geometry(), QRect(80, 16, 225, 29));
    QCOMPARE(form.WelcomeLabel->font().pixelSize(), 24);
    QCOMPARE(zebbo::BackgroundColour(form.WelcomeLabel), QColor(128, 0, 0));
    QCOMPARE(zebbo::TextColour(form.WelcomeLabel), QColor(255, 255, 0));
    QCOMPARE(zebbo::BackgroundColour(form.WelcomeLabel2), QColor(128, 0, 0));
    QCOMPARE(zebbo::TextColour(form.WelcomeLabel2), QColor(0, 255, 0));
    QCOMPARE(form.WelcomeComport->font().pixelSize(), 16);
    QCOMPARE(zebbo::TextColour(form.WelcomeComport), QColor(128, 0, 0));
    QCOMPARE(form.LoadLabel->font().pixelSize(), 13);
    QVERIFY(form.LoadLabel->font().italic());
    QCOMPARE(zebbo::TextColour(form.LoadLabel), QColor(0, 128, 0));
    QCOMPARE(form.HelpButton->text(), QString("&Help"));
    QCOMPARE(form.ToSetupButton->text(), QString("&CompoortSetup"));
    QCOMPARE(form.ToSetupButton->font().pixelSize(), 11);
    QVERIFY(!form.HelpButton->isDefault() && !form.ToSetupButton->isDefault());
}

void WelcomeTest::progressBar() {
    QWidget mainWindow;
    TWelcomeForm form(&mainWindow);
    QCOMPARE(form.ProgressBar1->minimum(), 0);
    QCOMPARE(form.ProgressBar1->maximum(), 210);
    QCOMPARE(form.ProgressBar1->focusPolicy(), Qt::NoFocus);
    form.ProgressBar1->setValue(0);
    int ticks = 0;
    // Ends only if StepIt() really moves the bar to its maximum.
    while (form.ProgressBar1->value() < form.ProgressBar1->maximum()) {
        form.StepIt();
        ++ticks;
    }
    // The bar runs from 0 to 210, so 70 calls mean steps of 3.
    QCOMPARE(ticks, 70);  // 3.5 s of 50 ms ticks
    // One step past the end must leave the bar at 210.
    form.StepIt();
    QCOMPARE(form.ProgressBar1->value(), 210);
}

QTEST_MAIN(WelcomeTest)
#include "welcome_test.moc"
