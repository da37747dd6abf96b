// The running state of the main window, tick by tick: scanner reports are put into the
// shared scan state by hand and the controller's tick is called directly, with the clock
// stopped at chosen values, so every text, colour and count can be checked exactly. The
// welcome state's last tick and the Setup command are checked the same way.
#include <QBuffer>
#include <QScrollBar>
#include <QTest>
#include <cstring>

#include "app/zebbomain.h"
#include "dialogs/Welcome.h"
#include "dialogs/colours.h"
#include "dialogs/modal_result.h"
#include "dialogs/setupmain.h"
#include "night/press_log.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/modal_answerer.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/team_names.h"
#include "tests/support/test_round.h"

using namespace zebbo;

namespace {

std::int32_t now = 0;

// A finished scan that found the given buttons, in this slot order.
void Report(std::initializer_list<int> buttons) {
    ScanState.foundCount = 0;
    std::uint32_t mask = 0;
    for (int button : buttons) {
        const int slot = ++ScanState.foundCount;
        ScanState.foundRoms[slot] = {0x01, static_cast<std::uint8_t>(button), 0, 0, 0, 0, 0, 0x5A};
        ButtonTable[button].romId = ScanState.foundRoms[slot];  // the number it was matched by
        ScanState.pressOrder[slot] = button;
        mask |= ButtonMask[button];
    }
    ScanState.pressedMask.store(mask);
    ScanState.newData.store(1);
}

QString Reaction() {
    return Form1->ReactionText->text();
}

// What Reset and Setup both clear: the list, its colour, the title's colours and the ranking.
void ExpectRankingCleared() {
    QCOMPARE(Form1->ListBox1->count(), 0);
    QCOMPARE(BackgroundColour(Form1->ListBox1), kSilver);
    QCOMPARE(BackgroundColour(Form1->TitleText), kSilver);
    QCOMPARE(TextColour(Form1->TitleText), kBlack);
    QCOMPARE(rankingActive.load(), 0);
    QCOMPARE(pressCount, 0);
    QCOMPARE(ScanState.shownMask.load(), 0u);
}

}  // namespace

class RankingDisplayTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        InitResources();
        seams_.UseClock([] { return now; });
    }
    void init() {
        ResetProgramState();
        testing::NameTeamsAfterButtons();
        now = 4000;  // the round begins here
        CreateProgramWindows(zebbo::testing::FreshRound());
        Form1->ResetButtonClick();  // the running state's texts, as after a connection test
        controllerState = kStateRunning;
        now = 5000;
    }
    void cleanup() { DestroyProgramWindows(); }

    // A button held through the Reset keeps its entry and its text; only its colour and its
    // hint say it may have been down when the round began. A press after it is unmarked.
    void aFalseStartKeepsItsEntryWithAQuietMark() {
        Report({4, 6});
        ScanState.pressWindows[4] = {kTimeUnknown, 4'990'000};  // no scan ever missed it
        ScanState.pressWindows[6] = {4'995'000, 4'999'000};     // missed after the Reset
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:Team 4"));
        QCOMPARE(Form1->ListBox1->item(1)->text(), QString(" 2:Team 6"));
        QCOMPARE(Reaction(), QString("Reactie tijd: 1: 0 S; 2: 0,0 S"));
        QVERIFY(Form1->ListBox1->item(0)->toolTip().startsWith("Valse start"));
        QVERIFY(Form1->ListBox1->item(1)->toolTip().isEmpty());
        QVERIFY(Form1->ListBox1->item(0)->foreground() != Form1->ListBox1->item(1)->foreground());
    }

    void reactionEntries_data() {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("entry");
        QTest::newRow("1350 ms") << 1350 << "; 2: 1,3 S";
        QTest::newRow("12345 ms: seconds take their digits") << 12345 << "; 2: 12,3 S";
        QTest::newRow("1999 ms: tenths truncated") << 1999 << "; 2: 1,9 S";
        QTest::newRow("99 ms") << 99 << "; 2: 0,0 S";
    }
    void reactionEntries() {
        QFETCH(int, afterMs);
        QFETCH(QString, entry);
        Report({7});
        Form1->Timer1Timer();
        QCOMPARE(Reaction(), QString("Reactie tijd: 1: 0 S"));
        QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:Team 7"));
        now += afterMs;
        Report({7, 3});
        Form1->Timer1Timer();
        QCOMPARE(Reaction(), "Reactie tijd: 1: 0 S" + entry);
        QCOMPARE(Form1->ListBox1->item(1)->text(), QString(" 2:Team 3"));
        QCOMPARE(reactionTimes[1], afterMs);
        QCOMPARE(ScanState.newData.load(), 0);
    }

    void twentyEntriesFillThePlaceField() {
        QString expected = "Reactie tijd: 1: 0 S";
        for (int j = 20; j >= 1; --j) {  // buttons 17..20 too, in any order
            Report({j});
            Form1->Timer1Timer();
            now += 100;
            const int place = 21 - j;
            if (place > 1) expected += QString::asprintf(";%2d: 0,%d S", place, (place - 1) % 10);
        }
        QCOMPARE(Form1->ListBox1->count(), 20);
        QCOMPARE(Form1->ListBox1->item(9)->text(), QString("10:Team 11"));
        QCOMPARE(Form1->ListBox1->item(19)->text(), QString("20:Team 1"));
        QCOMPARE(Reaction().left(40), expected.left(40));
        QVERIFY(Reaction().contains(";20: 1,9 S"));
        QCOMPARE(pressCount, 20);
        QCOMPARE(ScanState.shownMask.load(), 0xFFFFFu);
    }

    // A row is drawn as its text: a name wider than the list is cut at the list's edge, with
    // no "..." and no horizontal scroll bar.
    void wideEntriesShowNoScrollBar() {
        std::strcpy(ButtonTable[8].teamName, "WWWWWWWWWWWWWWWWWWWWWWWW");
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        Report({8});
        Form1->Timer1Timer();
        QTest::qWait(20);
        QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:WWWWWWWWWWWWWWWWWWWWWWWW"));
        QVERIFY(QFontMetrics(Form1->ListBox1->font())
                    .horizontalAdvance(Form1->ListBox1->item(0)->text()) >
                Form1->ListBox1->viewport()->width());
        QVERIFY(!Form1->ListBox1->horizontalScrollBar()->isVisible());
        QCOMPARE(Form1->ListBox1->textElideMode(), Qt::ElideNone);
    }

    void oneScanEntersInSlotOrderWithEqualTimes() {
        Report({12, 4});
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:Team 12"));
        QCOMPARE(Form1->ListBox1->item(1)->text(), QString(" 2:Team 4"));
        QCOMPARE(Reaction(), QString("Reactie tijd: 1: 0 S; 2: 0,0 S"));
    }

    void slotsThatAddNothing() {
        // A stale pressOrder for an unmatched slot, and a button already shown, add nothing.
        Report({2});
        Form1->Timer1Timer();
        Report({2, 9});
        ScanState.pressOrder[2] = 2;  // slot 2 matched nothing this time
        ScanState.pressedMask.store(ButtonMask[2] | ButtonMask[5]);
        ScanState.newData.store(1);
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->count(), 1);
        QCOMPARE(ScanState.newData.load(), 0);
    }

    void leftoverSlotOfAnUnpressedButtonAddsNothing() {
        Report({4});
        ScanState.foundCount = 2;     // slot 2: a number that matched no button in this scan
        ScanState.pressOrder[2] = 9;  // left from an earlier scan: 9 is neither pressed nor shown
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->count(), 1);
        QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:Team 4"));
        QCOMPARE(ScanState.shownMask.load(), ButtonMask[4]);
        QCOMPARE(Reaction(), QString("Reactie tijd: 1: 0 S"));
    }

    void aReportWithoutNewButtonsStillStartsTheRanking() {
        Report({});
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->count(), 0);
        QCOMPARE(rankingActive.load(), 1);
        QCOMPARE(BackgroundColour(Form1->ListBox1), kWhite);
        QCOMPARE(Form1->ListBox1->toolTip(), QString("Volgorde van indrukken...."));
        now += 777;
        Report({6});
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:Team 6"));
        QCOMPARE(Reaction(), QString("Reactie tijd: 1: 0 S"));
        QCOMPARE(firstPressTime, 5777);  // the first entry takes a fresh start time
    }

    // A dead bus is shown at once as a red line with the reason and what to do, in the
    // language of the settings, without touching the ranking; the press log notes each outage.
    void aDeadBusIsShownWithoutTouchingTheRanking() {
        auto buffer = std::make_unique<QBuffer>();
        buffer->open(QIODevice::WriteOnly);
        QBuffer* written = buffer.get();
        PressLog log([] { return QDateTime(QDate(2024, 5, 4), QTime(20, 15, 0, 250)); });
        QVERIFY(log.Open(std::move(buffer), QStringLiteral("test"), false, nullptr));
        Form1->CurrentRound().AddObserver(&log);
        Report({7});
        Form1->Timer1Timer();
        QVERIFY(Form1->BusFaultLine->isHidden());

        const struct {
            std::int32_t state;
            std::int32_t language;
            const char* starts;
            const char* logged;
        } cases[] = {
            {kBusNotAnswering, 0, "Storing: de adapter antwoordt niet, of kortsluiting",
             "bus fault: adapter not answering (or the bus is short-circuited)"},
            {kBusShorted, 1, "Fault: the bus is short-circuited",
             "bus fault: bus short-circuited (held low)"},
            {kBusAdapterLost, 0, "Storing: adapter losgekoppeld", "bus fault: adapter lost"},
            {kBusNoisy, 1, "Fault: the line is noisy",
             "bus fault: line noisy (the buttons' numbers come garbled)"},
        };
        for (const auto& c : cases) {
            Settings.language = c.language;
            busState.store(c.state);
            written->buffer().clear();
            written->seek(0);
            Form1->Timer1Timer();
            QVERIFY(!Form1->BusFaultLine->isHidden());
            QVERIFY2(Form1->BusFaultLine->text().startsWith(QString::fromUtf8(c.starts)),
                     qPrintable(Form1->BusFaultLine->text()));
            // The whole advice is readable: it fits the line, wrapped as the line wraps it.
            const QLabel* line = Form1->BusFaultLine;
            const QRect needed =
                QFontMetrics(line->font())
                    .boundingRect(line->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap,
                                  line->text());
            QVERIFY2(needed.height() <= line->contentsRect().height() &&
                         needed.width() <= line->contentsRect().width(),
                     qPrintable(line->text()));
            QCOMPARE(written->data().toStdString(),
                     std::string("2024-05-04T20:15:00.250,2,,,") + c.logged + ",,,,,,,\r\n");
            Form1->Timer1Timer();  // the same state again: nothing more in the log
            QCOMPARE(Form1->ListBox1->count(), 1);
            QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:Team 7"));
        }
        QCOMPARE(written->data().count('\n'), 1);
        busState.store(kBusWorking);
        Form1->Timer1Timer();
        QVERIFY(Form1->BusFaultLine->isHidden());
        QVERIFY(written->data().contains("bus working again"));
        Form1->CurrentRound().RemoveObserver(&log);
    }

    void titleBlinksOnEverySixthTick() {
        Report({1});
        QVector<QColor> seen;
        for (int tick = 0; tick < 13; ++tick) {
            Form1->Timer1Timer();
            seen << BackgroundColour(Form1->TitleText);
        }
        // Silver (after the reset) turns red on the first tick, silver on the 7th, red on the 13th.
        QCOMPARE(seen[0], kRed);
        QCOMPARE(TextColour(Form1->TitleText), kWhite);
        QCOMPARE(seen[5], kRed);
        QCOMPARE(seen[6], kSilver);
        QCOMPARE(seen[11], kSilver);
        QCOMPARE(seen[12], kRed);
    }

    // After start nothing has set the title's colours: it shows the window's face colour,
    // so its first change is to silver with black text, and red follows one interval later.
    void titleBlinkingStartsFromTheFaceColour() {
        DestroyProgramWindows();
        CreateProgramWindows(zebbo::testing::FreshRound());
        controllerState = kStateRunning;
        QVERIFY(BackgroundColour(Form1->TitleText) != kSilver);
        Report({1});
        QVector<QColor> background;
        QVector<QColor> text;
        for (int tick = 0; tick < 7; ++tick) {
            Form1->Timer1Timer();
            background << BackgroundColour(Form1->TitleText);
            text << TextColour(Form1->TitleText);
        }
        QCOMPARE(background[0], kSilver);
        QCOMPARE(text[0], kBlack);
        QCOMPARE(background[5], kSilver);
        QCOMPARE(background[6], kRed);
        QCOMPARE(text[6], kWhite);
    }

    // Setup clears the ranking as Reset does, but leaves the reaction line and the list's
    // hint to the connection test of the pass that follows.
    void setupClearsTheRankingAndAsksForTheDialog() {
        Report({4});
        Form1->Timer1Timer();
        QCOMPARE(BackgroundColour(Form1->TitleText), kRed);  // blinking
        QCOMPARE(BackgroundColour(Form1->ListBox1), kWhite);
        const QString reaction = Reaction();
        const QString hint = Form1->ListBox1->toolTip();
        Form1->SetupMenuClick();
        ExpectRankingCleared();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(setupRequested.load(), 1);
        QCOMPARE(Reaction(), reaction);
        QCOMPARE(Form1->ListBox1->toolTip(), hint);
    }

    // A click on a welcome button in the interval before the bar becomes full loses: the full
    // bar closes the dialog with OK and the connection test follows.
    void fullBarOverridesALastMomentClick_data() {
        QTest::addColumn<int>("click");
        QTest::newRow("setup button (Yes)") << kMrYes;
        QTest::newRow("help button (Retry)") << kMrRetry;
    }
    void fullBarOverridesALastMomentClick() {
        QFETCH(int, click);
        controllerState = kStateWelcome;
        QProgressBar* bar = WelcomeForm->ProgressBar1;
        bar->setValue(bar->maximum() - 1);  // one step short of full
        WelcomeForm->done(click);           // clicked, not yet seen by a tick
        zebbo::testing::ModalAnswerer closer(
            300);  // a help window opened by mistake is closed again
        Form1->Timer1Timer();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(controllerState, kStateConnect);
        QCOMPARE(WelcomeForm->result(), kMrOk);
        QCOMPARE(setupRequested.load(), 0);
        QVERIFY(SetupScreen->ListBox1->isEnabled());
        QVERIFY(Form1->Timer1->isActive());
        QCOMPARE(closer.stepsRun(), 0);
        QVERIFY(!closer.timedOut());
    }

    void learnEchoAndLearnPromptBlinking() {
        learnMode.store(1);
        SetupScreen->FillSetupScreen();
        SetupScreen->ListBox1->setCurrentRow(0);
        SetupScreen->ListBox1Click();  // editing: IdLabel enabled, learnBlink and rankingActive set
        QVERIFY(SetupScreen->IdLabel->isEnabled());
        blinkCountdown = 0;
        Report({});
        ScanState.foundCount = 1;
        ScanState.foundRoms[1] = {0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        QVector<QColor> prompt;
        for (int tick = 0; tick < 12; ++tick) {
            Form1->Timer1Timer();
            prompt << BackgroundColour(SetupScreen->LearnKeyId);
        }
        QCOMPARE(SetupScreen->IdLabel->text(), QString("88 77 66 55 44 33 22 10 "));
        QCOMPARE(ScanState.newData.load(), 0);
        QCOMPARE(Form1->ListBox1->count(), 0);  // nothing ranked while learning
        QCOMPARE(prompt[0], kRed);              // silver at rest: red first
        QCOMPARE(prompt[10], kRed);
        QCOMPARE(prompt[11], kSilver);  // every 11th tick while learning

        // A number found while IdLabel is disabled waits.
        SetupScreen->EditOKButtonClick();
        QVERIFY(!SetupScreen->IdLabel->isEnabled());
        const QString before = SetupScreen->IdLabel->text();
        Report({});
        ScanState.foundCount = 1;
        Form1->Timer1Timer();
        QCOMPARE(ScanState.newData.load(), 1);
        QCOMPARE(SetupScreen->IdLabel->text(), before);
    }

    void resetWithEnglishTexts() {
        Settings.language = 1;
        Report({3});
        Form1->Timer1Timer();
        Form1->ResetButtonClick();
        QCOMPARE(Reaction(), QString("Reaction time:"));
        QCOMPARE(Form1->ListBox1->toolTip(), QString("Wait till zebbobuttons are pressed"));
        ExpectRankingCleared();
        if (QTest::currentTestFailed()) return;
    }

    // A presentation clicker's Page Down and Page Up reset the ranking wherever the focus is
    // in the main window, as the Reset button does.
    void clickerKeysReset_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");
        for (const int key : {int(Qt::Key_PageDown), int(Qt::Key_PageUp)}) {
            const char* name = key == Qt::Key_PageDown ? "Page Down" : "Page Up";
            for (const char* focus : {"ListBox1", "ResetButton", "window"})
                QTest::newRow(qPrintable(QStringLiteral("%1, focus on %2").arg(name, focus)))
                    << key << QString(focus);
        }
    }
    void clickerKeysReset() {
        QFETCH(int, key);
        QFETCH(QString, focus);
        Settings.language = 1;
        Form1->show();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Report({3, 5});
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->count(), 2);
        QWidget* target = Form1;
        if (focus == "ListBox1") target = Form1->ListBox1;
        if (focus == "ResetButton") target = Form1->ResetButton;
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target, static_cast<Qt::Key>(key));
        ExpectRankingCleared();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(Reaction(), QString("Reaction time:"));
    }

  private:
    testing::ScopedSeams seams_;
};

QTEST_MAIN(RankingDisplayTest)
#include "ranking_display_test.moc"
