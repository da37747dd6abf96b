// The help window: its text, its pictures, how it scrolls and how it closes.
#include "dialogs/Help.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include "dialogs/colours.h"
#include "dialogs/modal_result.h"
#include "resources/resources.h"
#include "state/bus_state.h"
#include "state/program_state.h"
#include "tests/support/modal_answerer.h"

using zebbo::THelpForm;
using zebbo::testing::ModalAnswerer;

// Builds the real help form and checks its text, layout, scrolling and closing through its own
// widgets. Qt Test runs the private slots in turn, with init and cleanup around each test and each
// data row; languageFirst gets its rows from languageFirst_data. The form reads its language from
// the shared Settings, so a test sets that before it builds or shows the form. The closing test
// runs the form modally and acts on it through steps queued beforehand.
class HelpTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { zebbo::Settings.language = 0; }
    // Runs also after a test that failed halfway, so a language of 1 never leaks out of this
    // class's tests.
    void cleanup() { zebbo::Settings.language = 0; }
    void text();
    void languageFirst_data();
    void languageFirst();
    void followsALanguageSwitch();
    void pictures();
    void scrollsAsAWhole();
    void closesWithItsCloseBoxOnly();
};

void HelpTest::text() {
    THelpForm form;
    // Used again after show(), so it relies on the memo keeping the same document object when it
    // is shown.
    const QTextDocument* document = form.HelpMemo->document();
    QCOMPARE(form.HelpMemo->toPlainText(), zebbo::HelpText(0));
    QCOMPARE(document->firstBlock().text(), QString("Nederlands"));
    QVERIFY(form.HelpMemo->isReadOnly());
    // Read-only must not cost the user the selection of text with the mouse.
    QVERIFY(form.HelpMemo->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QCOMPARE(form.HelpMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form.HelpMemo->palette().color(QPalette::Text), QColor(0, 0, 128));
    QCOMPARE(form.HelpMemo->font().pixelSize(), 11);

    // Typing changes nothing; selecting works.
    form.show();
    form.HelpMemo->setFocus();
    QTest::keyClicks(form.HelpMemo, "xyz");
    QCOMPARE(document->firstBlock().text(), QString("Nederlands"));
    form.HelpMemo->selectAll();
    QVERIFY(form.HelpMemo->textCursor().hasSelection());
}

// The program's language comes first, and says everything before the other language begins:
// the keys, the words the room sees, and each fault line as the main window shows it.
void HelpTest::languageFirst_data() {
    // The rows below must give their values in this order, and languageFirst fetches them by these
    // names and types.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("otherHeading");
    QTest::addColumn<QStringList>("covered");
    // Words separated by "|".
    QTest::newRow("Dutch") << 0 << "Nederlands"
                           << "English"
                           << QString(
                                  "Spatie|Ctrl+Z|Page Down|F2|F11|te vroeg|valse start|"
                                  "\"gelijk\"|antwoordklok|Correctie\u2026|Nieuwe avond\u2026|"
                                  "half geschreven|http://127.0.0.1:8765/?overlay=1|hostpaneel")
                                  .split('|');
    QTest::newRow("English") << 1 << "English"
                             << "Nederlands"
                             << QString(
                                    "Space|Ctrl+Z|Page Down|F2|F11|too early|false start|"
                                    "\"tie\"|answer clock|Correction\u2026|New night\u2026|"
                                    "half written|http://127.0.0.1:8765/?overlay=1|host panel")
                                    .split('|');
}

void HelpTest::languageFirst() {
    QFETCH(int, language);
    QFETCH(QString, heading);
    QFETCH(QString, otherHeading);
    QFETCH(QStringList, covered);
    // Set before the form is built, because the text is read below without the window ever being
    // shown.
    zebbo::Settings.language = language;
    THelpForm form;
    const QStringList lines = form.HelpMemo->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), heading);
    // Looks for a line that equals the heading, so the word inside a sentence doesn't count. The
    // result is -1 when the heading is missing and 0 when it comes first; both fail.
    const qsizetype other = lines.indexOf(otherHeading);
    QVERIFY2(other > 0, "the other language follows");
    // Only the lines before the other heading are searched. A phrase that appears just in the
    // second half, under the other language, is reported as missing.
    const QString first = lines.mid(0, other).join(QLatin1Char('\n'));
    // Adds the host line of each state after kBusWorking, so a newly added fault must be explained
    // in the help too. Only the part before the first line break is needed: "A\nB" asks for "A".
    for (int state = zebbo::kBusWorking + 1; state < zebbo::kBusStateCount; ++state)
        covered << QString::fromUtf8(zebbo::BusStateHostLine(state, language)).section('\n', 0, 0);
    for (const QString& words : covered) QVERIFY2(first.contains(words), qPrintable(words));
}

void HelpTest::followsALanguageSwitch() {
    zebbo::Settings.language = 1;
    // The form is filled with English here, so the Dutch text further down can only come from
    // showing it.
    THelpForm form;
    QCOMPARE(form.HelpMemo->document()->firstBlock().text(), QString("English"));
    // The setup switched to Dutch while the window was closed.
    zebbo::Settings.language = 0;
    form.show();
    QCOMPARE(form.HelpMemo->document()->firstBlock().text(), QString("Nederlands"));
    // New text starts at its top.
    QCOMPARE(form.HelpMemo->verticalScrollBar()->value(), 0);
}

void HelpTest::pictures() {
    THelpForm form;
    // The first picture ends at 256 + 304 = 560, so the second, at 568, leaves 8 pixels between
    // them. The pixmaps have the same sizes as their labels, so neither picture is cut or leaves a
    // border.
    QCOMPARE(form.Image1->geometry(), QRect(0, 256, 541, 304));
    QCOMPARE(form.DSImage->geometry(), QRect(32, 568, 480, 360));
    QCOMPARE(form.Image1->pixmap().size(), QSize(541, 304));
    QCOMPARE(form.DSImage->pixmap().size(), QSize(480, 360));
}

void HelpTest::scrollsAsAWhole() {
    THelpForm form;
    form.show();
    // Visibility and widths are settled only once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar* bar = form.HelpScroll->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(bar->hasTracking());
    QCOMPARE(bar->width(), 16);
    QVERIFY(!form.HelpScroll->horizontalScrollBar()->isVisible());
    // At the bottom the pin diagrams' lower edge meets the bottom of the window.
    bar->setValue(bar->maximum());
    // The point at y = height lies just under the picture's last row. Mapped into the viewport, it
    // equals the viewport's height when no strip is left below and nothing is cut off.
    const QPoint bottom =
        form.DSImage->mapTo(form.HelpScroll->viewport(), QPoint(0, form.DSImage->height()));
    QCOMPARE(bottom.y(), form.HelpScroll->viewport()->height());
    // Dragging the scroll box moves the content at once.
    bar->setValue(0);
    // Acts as a mouse holding the scroll box. With tracking on, a new position becomes the value
    // at once; without it the content would stay at 0 until the release.
    bar->setSliderDown(true);
    bar->setSliderPosition(100);
    QCOMPARE(form.HelpContent->y(), -100);
    bar->setSliderDown(false);
}

void HelpTest::closesWithItsCloseBoxOnly() {
    QWidget mainWindow;
    mainWindow.show();
    THelpForm form(&mainWindow);
    QCOMPARE(form.windowTitle(), QString("Zebborank Help"));
    QCOMPARE(form.windowModality(), Qt::WindowModal);
    QVERIFY(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    bool openAfterKeys = false;
    bool memoHasFocus = false;
    ModalAnswerer answer;
    // exec() blocks until the form closes, so the steps are queued first and run inside it. They
    // store what they see in flags, checked afterwards, because a failing QVERIFY in a lambda
    // would leave only the lambda.
    answer
        .Then([&](QWidget*) {
            memoHasFocus = form.focusWidget() == form.HelpMemo;
            // Escape closes an ordinary dialog and Return may press its default button; here
            // neither may end exec().
            QTest::keyClick(form.HelpMemo, Qt::Key_Escape);
            QTest::keyClick(form.HelpMemo, Qt::Key_Return);
        })
        .Then([&](QWidget* modal) {
            // The form must still be the modal window after both keys. Only then is it closed the
            // way its close box does, which gives kMrCancel.
            openAfterKeys = modal == &form;
            form.close();
        });
    QCOMPARE(form.exec(), zebbo::kMrCancel);
    QVERIFY(memoHasFocus);
    QVERIFY(openAfterKeys);
    QVERIFY(answer.Finished());

    // Reopened, it shows the same text, as it was left.
    form.HelpMemo->verticalScrollBar()->setValue(40);
    ModalAnswerer again;
    // No scroll bar gives -1 here, so a step that never ran can't pass for a position.
    int memoPosition = -1;
    again.Then([&](QWidget*) {
        memoPosition = form.HelpMemo->verticalScrollBar()->value();
        form.close();
    });
    form.exec();
    QCOMPARE(memoPosition, 40);
}

QTEST_MAIN(HelpTest)
#include "help_test.moc"
