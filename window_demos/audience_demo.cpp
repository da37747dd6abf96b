// Shows the audience window full screen with a sample round, for looking at it on a screen:
//   zebbo_audience_demo rest|connecting|one|five|long|false|dead|noisy [en]
// rest: before the first press; connecting: before the connection test has passed; one: one
// press; five: five presses, the third and fourth tied, and a button held through the Reset; long:
// a 24-character name first; false: a button held through the Reset and a press after it; dead: one
// press, then a short on the bus; noisy: at rest on a noisy line. Not a test; the window stays open
// until closed.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "night/audience_window.h"
#include "round/round.h"
#include "scanner/scan_report.h"
#include "state/program_state.h"

namespace {

using namespace zebbo;

struct Press {
    int button;
    const char* team;
    std::int64_t startMs;  // -1: no scan missed it
    std::int64_t endMs;
};

// One scanner report of these presses, taken on the tick at nowMs.
void Enter(Round& round, std::initializer_list<Press> presses, std::int32_t nowMs) {
    static ScanStateRecord scan;
    std::uint32_t mask = 0;
    scan.foundCount = 0;
    for (const Press& p : presses) {
        ButtonTable[p.button].romId = {0x01, static_cast<std::uint8_t>(p.button), 0, 0, 0, 0, 0, 0};
        std::snprintf(ButtonTable[p.button].teamName, kTeamNameSize, "%s", p.team);
        const int slot = ++scan.foundCount;
        scan.foundRoms[slot] = ButtonTable[p.button].romId;
        scan.pressOrder[slot] = p.button;
        scan.pressWindows[p.button] = {p.startMs < 0 ? kTimeUnknown : p.startMs * 1000,
                                       p.endMs * 1000};
        mask |= ButtonMask[p.button];
    }
    scan.pressedMask.store(mask);
    round.TakeReport(ReportedButtons(scan, round.ShownMask(), ButtonTable), ButtonTable, nowMs);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString scene = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("five");
    Settings.language = argc > 2 && std::strcmp(argv[2], "en") == 0 ? 1 : 0;
    Round round;
    AudienceWindow window(round);
    round.SetConnected(scene != "connecting");
    round.Clear(0);  // the round begins at 0 on the program's clock
    if (scene == "one" || scene == "dead") Enter(round, {{1, "De Weetjesjagers", 10, 11}}, 100);
    if (scene == "long") {
        Enter(round, {{1, "MAXIMAAL MOMENTUM ZEBBO!", 10, 11}}, 100);
        Enter(round, {{2, "Twintig tekens lang!", 20, 412}}, 500);
    }
    if (scene == "five") {
        Enter(round, {{7, "Vastgeroest", -1, 5}}, 50);
        Enter(round, {{1, "De Weetjesjagers", 10, 11}}, 100);
        Enter(round, {{2, "Quizzly Bears", 20, 1352}}, 1450);
        Enter(round, {{3, "Kwis Kwadraat", 1400, 2041}, {4, "Brainstormers", 1400, 2042}}, 2100);
        Enter(round, {{5, "Nerds of a Feather", 2050, 2140}}, 2200);
    }
    if (scene == "false") {
        Enter(round, {{3, "Vastgeroest", -1, 11}}, 100);
        Enter(round, {{6, "De Snelle Jongens", 900, 1200}}, 1250);
        Enter(round, {{8, "Quizzly Bears", 1300, 2500}}, 2550);
    }
    if (scene == "dead") round.NoteBusState(kBusShorted);
    if (scene == "noisy") round.NoteBusState(kBusNoisy);
    window.Refresh();
    window.showFullScreen();
    return QApplication::exec();
}
