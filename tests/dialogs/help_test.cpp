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
#include "tests/support/modal_answerer.h"

using zebbo::THelpForm;
using zebbo::testing::ModalAnswerer;

class HelpTest : public QObject {
    Q_OBJECT

  private slots:
    void text();
    void pictures();
    void scrollsAsAWhole();
    void closesWithItsCloseBoxOnly();
};

void HelpTest::text() {
    THelpForm form;
    const QTextDocument* document = form.HelpMemo->document();
    QCOMPARE(document->blockCount(), 206);
    QCOMPARE(document->firstBlock().text(), QString("( Nederlandse help onder het Engels )"));
    QVERIFY(form.HelpMemo->isReadOnly());
    QVERIFY(form.HelpMemo->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QCOMPARE(form.HelpMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form.HelpMemo->palette().color(QPalette::Text), QColor(0, 0, 128));
    QCOMPARE(form.HelpMemo->font().pixelSize(), 11);

    // Typing changes nothing; selecting works.
    form.show();
    form.HelpMemo->setFocus();
    QTest::keyClicks(form.HelpMemo, "xyz");
    QCOMPARE(document->firstBlock().text(), QString("( Nederlandse help onder het Engels )"));
    form.HelpMemo->selectAll();
    QVERIFY(form.HelpMemo->textCursor().hasSelection());
}

void HelpTest::pictures() {
    THelpForm form;
    QCOMPARE(form.Image1->geometry(), QRect(0, 256, 541, 304));
    QCOMPARE(form.DSImage->geometry(), QRect(32, 568, 480, 360));
    QCOMPARE(form.Image1->pixmap().size(), QSize(541, 304));
    QCOMPARE(form.DSImage->pixmap().size(), QSize(480, 360));
}

void HelpTest::scrollsAsAWhole() {
    THelpForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar* bar = form.HelpScroll->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(bar->hasTracking());
    QCOMPARE(bar->width(), 16);
    QVERIFY(!form.HelpScroll->horizontalScrollBar()->isVisible());
    // At the bottom the pin diagrams' lower edge meets the bottom of the window.
    bar->setValue(bar->maximum());
    const QPoint bottom =
        form.DSImage->mapTo(form.HelpScroll->viewport(), QPoint(0, form.DSImage->height()));
    QCOMPARE(bottom.y(), form.HelpScroll->viewport()->height());
    // Dragging the scroll box moves the content at once.
    bar->setValue(0);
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
    answer
        .Then([&](QWidget*) {
            memoHasFocus = form.focusWidget() == form.HelpMemo;
            QTest::keyClick(form.HelpMemo, Qt::Key_Escape);
            QTest::keyClick(form.HelpMemo, Qt::Key_Return);
        })
        .Then([&](QWidget* modal) {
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
