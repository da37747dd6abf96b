// The room's screen and the host's window side by side in one picture, for a situation of a
// quiz night, to look at what each is told:
//   zebbo_screen_demo SCENE OUT.png [en]
// SCENE: reading, early, open, wrong, right, undo, team, false, noisy, restored. The round is
// driven as the scanner and the keys would drive it; the picture is drawn off screen (no window
// system needed) and the program ends. Not a test.
#include <QApplication>
#include <QPainter>
#include <QToolBar>
#include <cstdio>
#include <cstring>

#include "app/zebbomain.h"
#include "night/audience_window.h"
#include "night/host_panel.h"
#include "resources/resources.h"
#include "round/round.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace {

using namespace zebbo;

std::int32_t nowMs = 1000;
constexpr std::int64_t kStartUs = 1'000'000;

// Buttons pressed one after the other, each found by its own scan 100 ms after the last.
void Press(Round& round, std::initializer_list<int> buttons) {
    for (const int b : buttons) {
        nowMs += 100 + 37 * b % 90;
        const std::int64_t at = 1000 * static_cast<std::int64_t>(nowMs);
        round.TakeReport({{b, {at - 20'000, at, 0}}}, ButtonTable, nowMs);
    }
}

const char* const kTeams[] = {"",
                              "De Weetjesjagers",
                              "Quizzly Bears",
                              "Kwis Kwadraat",
                              "Brainstormers",
                              "De Denktanks",
                              "Nerds of a Feather",
                              "Vastgeroest",
                              "De Snelle Jongens",
                              "Slimme Meiden",
                              "Team Tien",
                              "Quizzly Bears"};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SCENE OUT.png [en]\n", argv[0]);
        return 2;
    }
    const QString scene = QString::fromLatin1(argv[1]);
    InitResources();
    Settings.language = argc > 3 && std::strcmp(argv[3], "en") == 0 ? 1 : 0;
    for (int j = 1; j <= 11; ++j)
        std::snprintf(ButtonTable[j].teamName, kTeamNameSize, "%s", kTeams[j]);
    SetMillisecondClock([] { return nowMs; });

    Round round;
    CreateProgramWindows(round);
    auto* panel = new HostPanel(round);
    Form1->AddHostPanel(panel);
    AudienceWindow room(round);
    room.resize(1280, 720);

    QuestionSettings settings;
    settings.answerSeconds = 10;
    settings.pointsRight = 2;
    settings.openAfterReading = scene == "reading" || scene == "early" || scene == "open";
    round.SetQuestionSettings(settings);
    if (scene == "restored")
        round.LoadScores({{"Quizzly Bears", 14}, {"Brainstormers", 11}, {"De Denktanks", 9}}, 12,
                         true);
    else
        round.LoadScores({{"Quizzly Bears", 6}, {"Brainstormers", 4}}, 5);
    round.SetConnected(true);
    round.Clear(kStartUs);

    if (scene == "early" || scene == "open") Press(round, {5});
    if (scene == "open") round.OpenButtons(1000 * (nowMs + 1), nowMs);
    if (scene == "wrong" || scene == "right" || scene == "undo") {
        Press(round, {2, 5, 7});
        nowMs += 3000;
        round.RuleWrong(nowMs);
        nowMs += 2500;
    }
    if (scene == "right" || scene == "undo") round.RuleRight(nowMs);
    if (scene == "undo") round.UndoRuling(nowMs);
    if (scene == "team") Press(round, {2, 4, 11, 6});
    if (scene == "false") {
        nowMs += 100;
        round.TakeReport({{7, {kTimeUnknown, 1000 * static_cast<std::int64_t>(nowMs), 0}}},
                         ButtonTable, nowMs);
        Press(round, {4, 1, 9});
    }
    if (scene == "rounds") {
        // The night's third round, the Quizzly Bears on their joker, after a right answer.
        round.StartRound({0, "Ronde 3: Aardrijkskunde", 3, -1, true, 0});
        round.ToggleJoker("Quizzly Bears");
        round.ToggleJoker("Slimme Meiden");
        Press(round, {5, 2});
        nowMs += 3000;
        round.RuleWrong(nowMs);
        nowMs += 2500;
        round.RuleRight(nowMs);
    }
    if (scene == "noisy") {
        round.NoteUnreadPress(nowMs);
        round.NoteBusState(kBusNoisy);
    }

    room.ShowClock(nowMs);
    panel->Render(nowMs);
    Form1->show();
    room.show();
    QApplication::processEvents();
    const QPixmap host = Form1->grab();
    const QPixmap audience = room.grab();
    QPixmap both(audience.width() + host.width() + 24, std::max(audience.height(), host.height()));
    both.fill(QColor(60, 60, 60));
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, audience);
        painter.drawPixmap(audience.width() + 24, 0, host);
    }
    const bool saved = both.save(QString::fromLocal8Bit(argv[2]));
    room.close();
    DestroyProgramWindows();
    return saved ? 0 : 1;
}
