// Shows the audience window full screen with a sample round, for looking at it on a screen:
//   zebbo_audience_demo rest|one|five|long|dead [en]
// rest: before the first press; one: one press; five: five places, the third and fourth tied,
// the fifth a false start; long: a 24-character name first; dead: one press, then a short on
// the bus. Not a test; the window stays open until closed.
#include <QApplication>
#include <QTimer>
#include <cstring>

#include "night/audience_window.h"
#include "state/program_state.h"

namespace {

zebbo::RankedPress Press(int place, const char* team, const char* shown, std::int64_t startMs,
                         std::int64_t endMs) {
    return {place,
            place,
            team,
            shown,
            {startMs == -1 ? zebbo::kTimeUnknown : startMs * 1000, endMs * 1000}};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString scene = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("five");
    zebbo::Settings.language = argc > 2 && std::strcmp(argv[2], "en") == 0 ? 1 : 0;
    zebbo::AudienceWindow window;
    window.Clear();  // the round begins at 0 on the program's clock
    if (scene == "one" || scene == "dead")
        window.Enter({Press(1, "De Weetjesjagers", "0 S", 10, 11)});
    if (scene == "long") {
        window.Enter({Press(1, "MAXIMAAL MOMENTUM ZEBBO!", "0 S", 10, 11)});
        window.Enter({Press(2, "Twintig tekens lang!", "0,4 S", 20, 412)});
    }
    if (scene == "five") {
        window.Enter({Press(1, "De Weetjesjagers", "0 S", 10, 11)});
        window.Enter({Press(2, "Quizzly Bears", "1,3 S", 20, 1352)});
        window.Enter({Press(3, "Kwis Kwadraat", "2,0 S", 1400, 2041),
                      Press(4, "Brainstormers", "2,0 S", 1400, 2042)});
        window.Enter({Press(5, "Nerds of a Feather", "2,1 S", -1, 2140)});
    }
    if (scene == "dead") zebbo::busState.store(zebbo::kBusShorted);
    window.Refresh();
    window.showFullScreen();
    return QApplication::exec();
}
