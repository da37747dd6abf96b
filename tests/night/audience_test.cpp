// The audience window and the buzzer, driven as the main window's ranking display is tested:
// scanner reports put into the shared scan state by hand, with the press windows the scanner
// would give them, and the controller's tick called directly with the clock stopped. What the
// room sees is read from the audience window's labels; what the buzzer plays from a recorder
// in the sound seam.
#include <QAudioFormat>
#include <QGuiApplication>
#include <QTest>
#include <cstring>

#include "app/command_line.h"
#include "app/zebbomain.h"
#include "night/audience_window.h"
#include "night/buzzer.h"
#include "night/host_panel.h"
#include "night/question_control.h"
#include "night/quiz_night.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/team_names.h"
#include "tests/support/test_round.h"

using namespace zebbo;

namespace {

std::int32_t now = 0;  // the program's clock, in milliseconds

constexpr std::int64_t kNoStart = kTimeUnknown;

// One button found by a scan, with its press window in milliseconds on the program's clock.
struct Found {
    int button;
    std::int64_t notSeenSinceMs;  // kNoStart: no scan is known to have missed it
    std::int64_t foundAtMs;
};

void Report(std::initializer_list<Found> buttons) {
    ScanState.foundCount = 0;
    std::uint32_t mask = 0;
    for (const Found& f : buttons) {
        const int slot = ++ScanState.foundCount;
        ScanState.foundRoms[slot] = {0x01, static_cast<std::uint8_t>(f.button), 0, 0, 0, 0, 0, 0};
        ButtonTable[f.button].romId = ScanState.foundRoms[slot];  // the number it was matched by
        ScanState.pressOrder[slot] = f.button;
        ScanState.pressWindows[f.button] = {
            f.notSeenSinceMs == kNoStart ? kTimeUnknown : f.notSeenSinceMs * 1000,
            f.foundAtMs * 1000};
        mask |= ButtonMask[f.button];
    }
    ScanState.pressedMask.store(mask);
    ScanState.newData.store(1);
}

class RecordingOutput : public SoundOutput {
  public:
    void Play(BuzzerSound sound) override { played.push_back(sound); }
    std::vector<BuzzerSound> played;
};

QStringList RowTexts(const AudienceWindow::PlaceRow& row) {
    return {row.place->text(), row.name->text(), row.time->text(), row.mark->text()};
}

}  // namespace

class AudienceTest : public QObject {
    Q_OBJECT

    // As the program wires it: the round of the main window, Page Down/Up to its Reset.
    void MakeQuizNight(const QuizNightOptions& options) {
        quizNight_.reset();
        quizNight_ = std::make_unique<QuizNight>(Form1, Form1->Timer1, Form1->CurrentRound(),
                                                 options, &output_);
        connect(quizNight_.get(), &QuizNight::resetRequested, Form1, &TForm1::ResetButtonClick);
    }

  private slots:
    void initTestCase() {
        InitResources();
        seams_.UseClock([] { return now; });
    }
    void init() {
        ResetProgramState();
        testing::NameTeamsAfterButtons();
        now = 4000;
        CreateProgramWindows(zebbo::testing::FreshRound());
        MakeQuizNight(QuizNightOptions{});
        Form1->ResetButtonClick();  // the running state's texts, as after a connection test
        Form1->CurrentRound().SetConnected(true);
        now = 5000;  // the round began a second ago
        controllerState = kStateRunning;
        output_.played.clear();
    }
    void cleanup() {
        quizNight_.reset();
        DestroyProgramWindows();
    }

    // The host runs a question with the keys, in the main window with a push button focused
    // (Space must not click it) and in the audience window: early press, Space, wrong to the
    // next team, right, undo, and the answer clock's sounds. The room and the host's panel
    // tell one story at every step.
    void theQuestionByKey() {
        Round& round = Form1->CurrentRound();
        QuestionSettings settings;
        settings.openAfterReading = true;
        settings.answerSeconds = 5;
        settings.pointsRight = 10;
        settings.pointsWrong = -5;
        round.SetQuestionSettings(settings);
        QuestionControl::Hooks hooks;
        hooks.openButtons = [] { Form1->OpenButtons(); };
        auto* panel = new HostPanel(round);
        Form1->AddHostPanel(panel);
        QuestionControl control(Form1, quizNight_->Audience(), panel, round, &output_, true, hooks);
        AudienceWindow* a = quizNight_->Audience();
        a->show();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(round.State(), QuestionState::Closed);
        QCOMPARE(a->QuestionText->text(),
                 QString::fromUtf8("Even wachten \u2013 de vraag wordt voorgelezen"));
        QCOMPARE(a->ReadyText->text(), QString());  // never "ready" while closed
        // The second question: the fixture's Reset moved on from the first.
        QCOMPARE(panel->Headline->text().left(22), QStringLiteral("Vraag 2 \u00b7 Even wachten"));

        Report({{4, 4990, 4995}});  // early, while the host reads
        Form1->Timer1Timer();
        QCOMPARE(a->FalseStarts->text(), QStringLiteral("te vroeg: Team 4"));
        QVERIFY(a->QuestionText->text().startsWith(QStringLiteral("Even wachten")));
        QCOMPARE(Form1->ListBox1->count(), 0);  // the host's list ranks presses only
        QVERIFY(panel->Notices->text().contains(QStringLiteral("te vroeg: Team 4")));

        Form1->ResetButton->setFocus();
        QTest::keyClick(Form1->ResetButton, Qt::Key_Space);
        QCOMPARE(round.State(), QuestionState::Open);
        QCOMPARE(round.Places().size(), std::size_t{0});  // Space clicked no Reset
        QCOMPARE(a->FalseStarts->text(), QString());      // the room: no longer news
        QCOMPARE(a->ReadyText->text(), QString::fromUtf8("Klaar \u2013 de knoppen staan aan"));
        QVERIFY(panel->Notices->text().contains(QStringLiteral("Te vroeg: Team 4")));

        now += 1000;
        Report({{2, 6000, 6001}, {5, 6000, 6002}});
        Form1->Timer1Timer();
        QCOMPARE(round.Answering()->button, 2);
        QCOMPARE(a->ClockText->text(), QString("5"));
        QVERIFY(a->QuestionText->text().startsWith(QStringLiteral("Team 2 antwoordt")));
        QTest::keyClick(a, Qt::Key_Minus);
        QCOMPARE(round.Answering()->button, 5);
        QVERIFY(a->QuestionText->text().startsWith(QStringLiteral("Team 5 antwoordt")));
        // Team 2 keeps its place, greyed; the clock moves to the team that answers now, on
        // the room's screen and the host's.
        const auto colour = [](const QWidget* w) {
            return w->palette().color(QPalette::WindowText);
        };
        QCOMPARE(a->FirstName->text(), QString("Team 2"));
        QVERIFY(colour(a->FirstName) != colour(a->Rows[0].name));
        QVERIFY(!a->ClockText->isVisibleTo(a));
        QCOMPARE(a->Rows[0].clock->text(), QString("5"));
        QVERIFY(panel->Headline->text().contains(QStringLiteral("Team 5 antwoordt \u00b7 5 s")));
        QVERIFY(panel->Notices->text().contains(QStringLiteral("Fout: Team 2")));
        QCOMPARE(Form1->ListBox1->item(0)->foreground().color(), QColor(0x80, 0x80, 0x80));
        QTest::keyClick(Form1, Qt::Key_Plus, Qt::KeypadModifier);
        QCOMPARE(round.State(), QuestionState::Ruled);
        QVERIFY(a->ShowsScores());
        QCOMPARE(a->ScoreRows[0].name->text(), QString("Team 5"));
        QCOMPARE(a->ScoreRows[0].total->text(), QString("10"));
        QCOMPARE(a->ScoreRows[1].total->text(), QString("-5"));
        QCOMPARE(panel->Scores->text(),
                 QString::fromUtf8("Stand na vraag 2: Team 5 10 \u00b7 Team 2 -5"));
        // Undo: the team answers again, and the scoreboard goes with the ruling.
        QTest::keyClick(Form1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(round.State(), QuestionState::Answering);
        QCOMPARE(round.Totals()[1].total, 0);
        QVERIFY(!a->ShowsScores());
        QCOMPARE(panel->Scores->text(), QString());
        // S shows the scores on both screens, with the audience window hidden too.
        a->hide();
        QTest::keyClick(Form1, Qt::Key_S);
        QVERIFY(panel->Scores->text().startsWith(QStringLiteral("Stand na vraag 2: ")));
        a->show();
        QVERIFY(a->ShowsScores());
        QTest::keyClick(a, Qt::Key_S);
        QVERIFY(!a->ShowsScores());

        // The clock: a soft beep at 2.5 s left, the buzz at 0, the host still rules.
        output_.played.clear();
        control.Tick(now + 2499);
        QVERIFY(output_.played.empty());
        control.Tick(now + 2500);
        control.Tick(now + 5000);
        QCOMPARE(output_.played,
                 (std::vector<BuzzerSound>{BuzzerSound::LaterPress, BuzzerSound::FirstPress}));
        QCOMPARE(a->Rows[0].clock->text(), QString("0"));
        QCOMPARE(round.State(), QuestionState::Answering);

        // Ruled, and on to the next question: the scoreboard stands after the one ruled.
        QTest::keyClick(a, Qt::Key_Plus);
        QTest::keyClick(Form1, Qt::Key_PageDown);
        QCOMPARE(a->QuestionNumber->text(), QStringLiteral("Vraag 3"));
        QTest::keyClick(a, Qt::Key_S);
        QVERIFY(a->ShowsScores());
        QCOMPARE(a->ScoresTitle->text(), QString("Stand na vraag 2"));
    }

    // One round as the room follows it: the ready state, the first team alone and large, the
    // following places with their times, a tie of two places that one scan found, a button
    // that was down before the round began, a dead bus over all of it, and the Reset.
    void aScriptedRound() {
        AudienceWindow* a = quizNight_->Audience();
        QVERIFY(a->ReadyText->isVisibleTo(a));
        QVERIFY(!a->FirstName->isVisibleTo(a));
        QCOMPARE(a->ReadyText->text(), QString::fromUtf8("Klaar \u2013 de knoppen staan aan"));
        QCOMPARE(a->windowTitle(), QString::fromUtf8("Zebborank \u2013 Zaal"));

        Report({{3, 4990, 4991}});
        Form1->Timer1Timer();
        QVERIFY(!a->ReadyText->isVisibleTo(a));
        QCOMPARE(a->FirstName->text(), QString("Team 3"));
        QCOMPARE(a->FirstMark->text(), QString());
        QCOMPARE(RowTexts(a->Rows[0]), QStringList({"", "", "", ""}));

        now += 1350;
        Report({{3, 4990, 6330}, {5, 4991, 6331}});  // 3 still held: not entered again
        Form1->Timer1Timer();
        QCOMPARE(RowTexts(a->Rows[0]), QStringList({" 2:", "Team 5", "1,3 s", ""}));

        // Buttons 7 and 9, one scan: both windows start after place 2's ends, and overlap.
        now += 700;
        Report({{7, 6400, 7040}, {9, 6400, 7041}});
        Form1->Timer1Timer();
        QCOMPARE(RowTexts(a->Rows[1]), QStringList({" 3:", "Team 7", "2,0 s", "gelijk"}));
        QCOMPARE(RowTexts(a->Rows[2]), QStringList({" 4:", "Team 9", "2,0 s", "gelijk"}));
        QCOMPARE(a->Rows[0].mark->text(), QString());  // place 2 was before both, surely

        // Button 12 was down before any scan missed it: apart, under the ranking.
        now += 100;
        Report({{12, kNoStart, 7140}});
        Form1->Timer1Timer();
        QCOMPARE(RowTexts(a->Rows[3]), QStringList({"", "", "", ""}));
        QCOMPARE(a->FalseStarts->text(), QString::fromUtf8("valse start: Team 12"));
        QCOMPARE(a->Rows[2].mark->text(), QString("gelijk"));  // not tied with a false start
        QCOMPARE(Form1->ListBox1->count(), 5);  // the host's list enters it all the same
        QCOMPARE(Form1->ListBox1->item(4)->text(), QString(" 5:Team 12"));

        busState.store(kBusShorted);
        Form1->Timer1Timer();
        QVERIFY(a->ShowsFault());
        QCOMPARE(a->BusText->text(), QString("STORING: kortsluiting op de bus"));
        QCOMPARE(a->FirstName->text(), QString("Team 3"));  // the ranking stays
        busState.store(kBusWorking);
        Form1->Timer1Timer();
        QVERIFY(!a->ShowsFault());

        QTest::keyClick(a, Qt::Key_PageDown);
        QCOMPARE(Form1->ListBox1->count(), 0);
        QCOMPARE(pressCount, 0);
        QVERIFY(a->ReadyText->isVisibleTo(a));
        QVERIFY(!a->FirstName->isVisibleTo(a));
        QCOMPARE(a->FalseStarts->text(), QString());
        // Page Up, which a clicker sends for "back", resets as well.
        now += 5000;
        Report({{8, 10010, 10020}});
        Form1->Timer1Timer();
        QVERIFY(a->FirstName->isVisibleTo(a));
        QTest::keyClick(a, Qt::Key_PageUp);
        QCOMPARE(Form1->ListBox1->count(), 0);
        QVERIFY(!a->FirstName->isVisibleTo(a));
    }

    void everyBusFaultIsShownInTheLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("working") << 0 << int{kBusWorking} << "";
        QTest::newRow("not answering, Dutch")
            << 0 << int{kBusNotAnswering}
            << "STORING: geen antwoord van de adapter, of kortsluiting";
        QTest::newRow("noisy, Dutch") << 0 << int{kBusNoisy} << "STORING: de lijn is gestoord";
        QTest::newRow("noisy, English") << 1 << int{kBusNoisy} << "FAULT: the line is noisy";
        QTest::newRow("shorted, English")
            << 1 << int{kBusShorted} << "FAULT: the bus is short-circuited";
        QTest::newRow("adapter lost, English")
            << 1 << int{kBusAdapterLost} << "FAULT: the adapter is unplugged";
        QTest::newRow("a state this window does not know")
            << 0 << 7 << "STORING: geen antwoord van de adapter, of kortsluiting";
    }
    void everyBusFaultIsShownInTheLanguage() {
        QFETCH(int, language);
        QFETCH(int, state);
        QFETCH(QString, text);
        AudienceWindow* a = quizNight_->Audience();
        Settings.language = language;
        busState.store(state);
        Form1->Timer1Timer();
        a->Refresh();
        QCOMPARE(a->ShowsFault(), !text.isEmpty());
        QCOMPARE(a->BusText->text(), text);
        // Beside a fault nothing says the buttons are ready.
        QCOMPARE(a->ReadyText->text().isEmpty(), !text.isEmpty());
        QCOMPARE(a->windowTitle(), QString::fromUtf8(language == 0 ? "Zebborank \u2013 Zaal"
                                                                   : "Zebborank \u2013 Audience"));
    }

    // Reset while a button is held: the scanner reports it again with the window it had before
    // the Reset, so it was down when the new round began.
    void aButtonHeldThroughResetIsAFalseStart() {
        AudienceWindow* a = quizNight_->Audience();
        Settings.language = 1;
        Report({{4, 4990, 4991}});
        Form1->Timer1Timer();
        QCOMPARE(a->FirstMark->text(), QString());
        now += 3000;
        Form1->ResetButtonClick();
        now += 50;
        output_.played.clear();
        Report({{4, 4990, 8040}, {6, 8010, 8041}});
        Form1->Timer1Timer();
        // The host's list enters the held button first, as ever; the room does not.
        QCOMPARE(Form1->ListBox1->item(0)->text(), QString(" 1:Team 4"));
        QCOMPARE(a->FirstName->text(), QString("Team 6"));
        QCOMPARE(a->FirstMark->text(), QString());  // pressed after the Reset: no tie either
        QCOMPARE(a->FalseStarts->text(), QString("false start: Team 4"));
        QCOMPARE(RowTexts(a->Rows[0]), QStringList({"", "", "", ""}));
        QCOMPARE(output_.played, std::vector<BuzzerSound>{BuzzerSound::FirstPress});
        // Later presses count from the first real one: 1.35 s after Team 6, not after Team 4.
        now += 1350;
        Report({{4, 4990, 9390}, {6, 8010, 9391}, {2, 8100, 9392}});
        Form1->Timer1Timer();
        QCOMPARE(RowTexts(a->Rows[0]), QStringList({" 2:", "Team 2", "1.3 s", ""}));
    }

    // A jammed button alone never sounds like a win, nor does it take the room's first place.
    void aFalseStartAloneIsSilentAndTheRoomWaits() {
        AudienceWindow* a = quizNight_->Audience();
        Report({{4, kNoStart, 5001}});
        Form1->Timer1Timer();
        QCOMPARE(Form1->ListBox1->count(), 1);
        QVERIFY(output_.played.empty());
        QVERIFY(!a->FirstName->isVisibleTo(a));
        QVERIFY(a->ReadyText->isVisibleTo(a));
        QCOMPARE(a->FalseStarts->text(), QString("valse start: Team 4"));
    }

    // "Ready" only after the connection test and with a working bus; while connecting the
    // room is told so.
    void theLineAtRestTellsTheTruth_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line");
        const QString ready = QString::fromUtf8("Klaar \u2013 de knoppen staan aan");
        const QString connecting = QString::fromUtf8("Verbinding maken met de knoppen\u2026");
        QTest::newRow("connecting") << false << int{kBusWorking} << connecting;
        QTest::newRow("ready") << true << int{kBusWorking} << ready;
        QTest::newRow("adapter lost") << true << int{kBusAdapterLost} << QString();
        QTest::newRow("noisy") << true << int{kBusNoisy} << QString();
    }
    void theLineAtRestTellsTheTruth() {
        QFETCH(bool, connected);
        QFETCH(int, state);
        QFETCH(QString, line);
        AudienceWindow* a = quizNight_->Audience();
        Form1->CurrentRound().SetConnected(connected);
        busState.store(state);
        Form1->Timer1Timer();
        QCOMPARE(a->ReadyText->text(), line);
        QCOMPARE(a->ShowsFault(), connected && state != kBusWorking);
    }

    // The room's screen holds still: the band across the top keeps its room without a fault,
    // and every lower row shows its text in one size, fitted to the longest name.
    void theRoomsScreenHoldsStill() {
        AudienceWindow* a = quizNight_->Audience();
        a->resize(1920, 1080);
        a->show();
        QVERIFY(QTest::qWaitForWindowExposed(a));
        std::strcpy(ButtonTable[2].teamName, "Twintig tekens lang!WWWW");
        Report({{1, 4990, 4991}});
        Form1->Timer1Timer();
        Report({{1, 4990, 5030}, {2, 5000, 5031}});
        Form1->Timer1Timer();
        Report({{1, 4990, 5060}, {2, 5000, 5061}, {3, 5040, 5062}});
        Form1->Timer1Timer();
        QApplication::processEvents();
        const QRect before = a->FirstName->geometry();
        QCOMPARE(a->Rows[0].name->font().pixelSize(), a->Rows[1].name->font().pixelSize());
        QCOMPARE(a->Rows[0].time->font().pixelSize(), a->Rows[1].name->font().pixelSize());
        QVERIFY(a->Rows[0].name->TextFits());
        QCOMPARE(a->FirstPlace->text(), QString("1:"));
        busState.store(kBusNoisy);
        Form1->Timer1Timer();
        QApplication::processEvents();
        QVERIFY(a->ShowsFault());
        QCOMPARE(a->FirstName->geometry(), before);
        a->hide();
    }

    void aTieOfTheFirstTwoMarksTheFirstPlace() {
        AudienceWindow* a = quizNight_->Audience();
        Report({{2, 4990, 4991}, {11, 4990, 4992}});
        Form1->Timer1Timer();
        QCOMPARE(a->FirstMark->text(), QString("gelijk"));
        QCOMPARE(a->Rows[0].mark->text(), QString("gelijk"));
    }

    void placesWithoutARowAreCounted() {
        AudienceWindow* a = quizNight_->Audience();
        for (int j = 1; j <= 9; ++j) {
            Report({{j, 4990 + 10 * j, 4991 + 10 * j}});
            Form1->Timer1Timer();
        }
        QCOMPARE(a->Rows[AudienceWindow::kFollowingRows - 1].name->text(), QString("Team 7"));
        QCOMPARE(a->MoreText->text(), QString("en nog 2"));
    }

    void setupClearsItToo() {
        AudienceWindow* a = quizNight_->Audience();
        Report({{1, 4990, 4991}});
        Form1->Timer1Timer();
        Form1->SetupMenuClick();
        QVERIFY(a->ReadyText->isVisibleTo(a));
        QVERIFY(!a->FirstName->isVisibleTo(a));
    }

    // The first team's name, whatever its length, fits its box whole at both screen sizes,
    // larger than the following places; a quarter of the screen still leaves it legible.
    // However much the host's panel has to say, the main window keeps its size: a long line
    // ends in "…" and is whole in its hint.
    void theHostsWindowKeepsItsSize() {
        auto* panel = new HostPanel(Form1->CurrentRound());
        Form1->AddHostPanel(panel);
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        const QSize before = Form1->size();
        for (int j = 1; j <= kButtonCount; ++j)
            std::snprintf(ButtonTable[j].teamName, kTeamNameSize, "Een heel lange naam %02d", j);
        for (int j = 1; j <= kButtonCount; ++j) {
            now += 100;
            Report({{j, now - 50, now - 10}});
            Form1->Timer1Timer();
        }
        panel->AddWarning(
            QStringLiteral("no web view: cannot listen on 127.0.0.1 port 8765: "
                           "The bound address is already in use"));
        QCoreApplication::processEvents();
        QCOMPARE(Form1->size(), before);
        QVERIFY(panel->Places->text().endsWith(QChar(0x2026)));
        QVERIFY(panel->Places->toolTip().contains(QStringLiteral("20: Een heel lange naam 20")));
        QVERIFY(panel->Text().contains(QStringLiteral("port 8765")));
    }

    void namesFitTheirBoxes_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("letter");
        for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)})
            for (const char* letter : {"W", "i", "M"})
                QTest::newRow(
                    QString("%1x%2 %3").arg(size.width()).arg(size.height()).arg(letter).toLatin1())
                    << size << QString(letter);
    }
    void namesFitTheirBoxes() {
        QFETCH(QSize, screen);
        QFETCH(QString, letter);
        AudienceWindow* a = quizNight_->Audience();
        a->resize(screen);
        a->show();
        QVERIFY(QTest::qWaitForWindowExposed(a));
        for (int length = 1; length < kTeamNameSize; ++length) {
            Form1->ResetButtonClick();
            const QByteArray name = letter.repeated(length).toLatin1();
            // Two teams (equal names would be one team, shown with its buttons).
            QByteArray other = name;
            other[0] = other[0] == 'M' ? 'W' : 'M';
            std::strcpy(ButtonTable[1].teamName, name.constData());
            std::strcpy(ButtonTable[2].teamName, other.constData());
            Report({{1, now, now + 1}, {2, now + 1, now + 2}});  // after the Reset
            Form1->Timer1Timer();
            QApplication::processEvents();
            QCOMPARE(a->FirstName->text(), QString(name));
            QVERIFY2(a->FirstName->TextFits(), name.constData());
            QVERIFY2(a->Rows[0].name->TextFits(), name.constData());
            const int first = a->FirstName->font().pixelSize();
            QVERIFY2(first > a->Rows[0].name->font().pixelSize(), name.constData());
            // 24 capitals on a 1024-pixel screen: still 10 pixels high at a quarter.
            QVERIFY2(first >= 40, qPrintable(QString("%1: %2 px").arg(length).arg(first)));
        }
        a->hide();
    }

    // Buttons with equal names are one team of several players: the room sees which pressed.
    void aTeamOfSeveralButtons() {
        std::strcpy(ButtonTable[3].teamName, "Quizzly Bears");
        std::strcpy(ButtonTable[8].teamName, "Quizzly Bears");
        AudienceWindow* a = quizNight_->Audience();
        Report({{8, 4990, 5100}, {5, 5000, 5200}});
        Form1->Timer1Timer();
        now += 500;
        Report({{8, 4990, 5500}, {5, 5000, 5600}, {3, 5300, 5700}});
        Form1->Timer1Timer();
        // One row for the team, naming both players, in its first press's place.
        QCOMPARE(a->FirstName->text(), QString("Quizzly Bears (knoppen 8 en 3)"));
        QCOMPARE(a->Rows[0].name->text(), QString("Team 5"));
        QCOMPARE(a->Rows[1].name->text(), QString());
    }

    void theBuzzer_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QList<int>>("expected");  // 0 first press, 1 later place
        QTest::newRow("on") << true << QList<int>{0, 1, 1, 0};
        QTest::newRow("off") << false << QList<int>{};
    }
    // The first press of a round buzzes once, within the tick that enters it; a tick that
    // enters only later places beeps once, however many it enters; a tick that enters nothing
    // is silent.
    void theBuzzer() {
        QFETCH(bool, on);
        QFETCH(QList<int>, expected);
        QuizNightOptions options;
        options.sound = on;
        MakeQuizNight(options);
        // The first report enters two: the round's first press is among them.
        Report({{1, 4990, 4991}, {6, 4990, 4992}});
        Form1->Timer1Timer();
        if (on) QCOMPARE(output_.played.size(), std::size_t{1});
        Report({{2, 4991, 4992}, {3, 4991, 4993}});
        Form1->Timer1Timer();
        Report({{1, 4990, 4995}});  // held: enters nothing
        Form1->Timer1Timer();
        Form1->Timer1Timer();
        Report({{4, 4994, 4996}});
        Form1->Timer1Timer();
        Form1->ResetButtonClick();
        Report({{5, 4999, 5001}});
        Form1->Timer1Timer();
        QList<int> played;
        for (BuzzerSound s : output_.played) played << (s == BuzzerSound::FirstPress ? 0 : 1);
        QCOMPARE(played, expected);
    }

    void theSoundsAreMadeForTheOutputsFormat_data() {
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<int>("channels");
        QTest::newRow("16-bit mono") << int{QAudioFormat::Int16} << 1;
        QTest::newRow("float stereo") << int{QAudioFormat::Float} << 2;
    }
    void theSoundsAreMadeForTheOutputsFormat() {
        QFETCH(int, sampleFormat);
        QFETCH(int, channels);
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(channels);
        format.setSampleFormat(static_cast<QAudioFormat::SampleFormat>(sampleFormat));
        const auto peak = [&](const QByteArray& data, int from, int to) {
            double loudest = 0;
            const int bytes = format.bytesPerSample();
            for (qsizetype i = from * bytes; i < std::min<qsizetype>(data.size(), to * bytes);
                 i += bytes) {
                double v = 0;
                if (format.sampleFormat() == QAudioFormat::Float) {
                    float f;
                    std::memcpy(&f, data.constData() + i, sizeof f);
                    v = f;
                } else {
                    std::int16_t s;
                    std::memcpy(&s, data.constData() + i, sizeof s);
                    v = s / 32767.0;
                }
                loudest = std::max(loudest, std::abs(v));
            }
            return loudest;
        };
        const QByteArray buzz = SynthesiseSound(BuzzerSound::FirstPress, format);
        const QByteArray beep = SynthesiseSound(BuzzerSound::LaterPress, format);
        QCOMPARE(buzz.size(), qsizetype{28800} * channels * format.bytesPerSample());
        QCOMPARE(beep.size(), qsizetype{5760} * channels * format.bytesPerSample());
        const int buzzSamples = static_cast<int>(buzz.size() / format.bytesPerSample());
        QVERIFY(peak(buzz, 0, buzzSamples) > 0.3);
        QVERIFY(peak(buzz, 0, buzzSamples) <= 1.0);
        QVERIFY(peak(beep, 0, 5760 * channels) < peak(buzz, 0, buzzSamples) / 2);
        QVERIFY(peak(buzz, 0, channels) < 0.01);  // no click at either end
        QVERIFY(peak(buzz, buzzSamples - channels, buzzSamples) < 0.01);
    }

    void theCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<bool>("audience");
        QTest::addColumn<int>("screen");
        QTest::addColumn<bool>("sound");
        QTest::newRow("nothing") << QStringList{} << true << false << 0 << true;
        QTest::newRow("--audience") << QStringList{"--audience"} << true << true << 0 << true;
        QTest::newRow("--audience=2") << QStringList{"--audience=2"} << true << true << 2 << true;
        QTest::newRow("--audience=0") << QStringList{"--audience=0"} << false << false << 0 << true;
        QTest::newRow("--audience=two")
            << QStringList{"--audience=two"} << false << false << 0 << true;
        QTest::newRow("--sound=off") << QStringList{"--sound=off"} << true << false << 0 << false;
        QTest::newRow("--sound on") << QStringList{"--sound", "on"} << true << false << 0 << true;
        QTest::newRow("--sound=loud") << QStringList{"--sound=loud"} << false << false << 0 << true;
        QTest::newRow("after --") << QStringList{"--", "--audience=2"} << false << false << 0
                                  << true;
    }
    void theCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, runs);
        QFETCH(bool, audience);
        QFETCH(int, screen);
        QFETCH(bool, sound);
        int code = -1;
        const auto options = ParseCommandLine(QStringList{"zebborank"} + arguments, {}, &code);
        QCOMPARE(options.has_value(), runs);
        if (!options) {
            QCOMPARE(code, kUsageExitCode);
            return;
        }
        QCOMPARE(options->audience, audience);
        QCOMPARE(options->audienceScreen, screen);
        QCOMPARE(options->sound, sound);
    }

    void theWindowGoesBesideTheMainWindow_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("mainFrame");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("1920x1080, main window centred: the left of it")
            << QRect(0, 0, 1920, 1080) << QRect(659, 304, 602, 472) << QRect(0, 0, 655, 1080);
        QTest::newRow("main window at the left: the right of it")
            << QRect(0, 0, 1920, 1080) << QRect(0, 0, 602, 472) << QRect(606, 0, 1314, 1080);
        QTest::newRow("1024x768, no room beside it: two thirds, over it")
            << QRect(0, 0, 1024, 768) << QRect(211, 148, 602, 472) << QRect(0, 0, 682, 768);
    }
    void theWindowGoesBesideTheMainWindow() {
        QFETCH(QRect, available);
        QFETCH(QRect, mainFrame);
        QFETCH(QRect, expected);
        QCOMPARE(AudienceBeside(available, mainFrame), expected);
    }

    void f11TogglesTheWindow() {
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        AudienceWindow* a = quizNight_->Audience();
        QVERIFY(!a->isVisible());
        QTest::keyClick(Form1, Qt::Key_F11);
        QVERIFY(a->isVisible());
        QTest::keyClick(a, Qt::Key_F11);
        QVERIFY(!a->isVisible());
    }

  private:
    testing::ScopedSeams seams_;
    RecordingOutput output_;
    std::unique_ptr<QuizNight> quizNight_;
};

QTEST_MAIN(AudienceTest)
#include "audience_test.moc"
