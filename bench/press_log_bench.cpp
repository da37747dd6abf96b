// The press log against the truth, on the whole program with the real-time simulator: 200
// trials of two presses delta apart (delta 1..100 ms, each twice, at random phases of the
// scan and the timer). For each, the log's gap range for place 2 is compared with the true
// gap between the two presses, read from the program's clock around each press (the log is
// wrong only when the whole span of those readings misses its range):
//  - how often the range contains the true gap (limit: always);
//  - the median width of the range;
//  - how often the log says "no tie" while the ranking has the two in the wrong order
//    (limit: never).
#include <QBuffer>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/zebbomain.h"
#include "dialogs/Welcome.h"
#include "night/press_log.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/e2e/program_harness.h"

using namespace zebbo;
using namespace zebbo::e2e;
using Clock = std::chrono::steady_clock;

namespace {

// The press instant is read from the program's clock just before and just after the button
// goes down; the scanner reads the same clock just before a reset, so a press and a reset
// closer than one microsecond may fall on either side of each other.
constexpr std::int64_t kReadingToleranceUs = 1;
// Readings around a press further apart than this: the presser lost the processor there.
constexpr std::int64_t kLateReadingUs = 1000;

// Back to an empty ranking with no button held and no report pending.
void ClearRanking(sim::SimulatedMachine& machine) {
    machine.ReleaseAllButtons();
    QTest::qWait(60);
    Form1->ResetButtonClick();
    QTest::qWait(60);
    Form1->ResetButtonClick();
}

// The last n fields of a CSV line that has no quoted field among them.
std::vector<std::string> LastFields(const std::string& line, int n) {
    std::vector<std::string> fields;
    std::size_t end = line.size();
    for (int i = 0; i < n; ++i) {
        const std::size_t comma = line.rfind(',', end - 1);
        fields.insert(fields.begin(), line.substr(comma + 1, end - comma - 1));
        end = comma;
    }
    return fields;
}

std::vector<std::string> Lines(const QByteArray& data) {
    std::vector<std::string> lines;
    const std::string text = data.toStdString();
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

std::int64_t Micro(const std::string& ms) {
    return std::llround(std::stod(ms) * 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitResources();
    ProgramHarness program(ExampleConfig());
    sim::SimulatedMachine& machine = program.Machine();
    if (!QTest::qWaitFor([] { return controllerState == 3 && !WelcomeForm->isVisible(); }, 15000)) {
        std::fprintf(stderr, "the program did not reach its running state\n");
        return 1;
    }
    auto* buffer = new QBuffer;
    buffer->open(QIODevice::WriteOnly);
    PressLog log;
    QString error;
    log.Open(std::unique_ptr<QIODevice>(buffer), QStringLiteral("memory"), true, &error);
    Form1->CurrentRound().AddObserver(&log);

    std::mt19937 random(4711);
    // A little after the Reset: a press before any scan after it has missed the button may
    // have been down at the Reset, and is a false start.
    std::uniform_int_distribution<int> phase(5, 54);
    std::uniform_int_distribution<int> pick(0, kButtonCount - 1);
    const int trials = 200;
    int contained = 0, containedStrict = 0, ties = 0, wrongWithoutTie = 0, unranked = 0;
    int lateReadings = 0;
    std::int64_t worstMissUs = 0;
    std::vector<double> widths;
    for (int trial = 0; trial < trials; ++trial) {
        const int delta = 1 + trial % 100;
        ClearRanking(machine);
        const int first = pick(random);
        int second = pick(random);
        while (second == first) second = pick(random);
        QTest::qWait(phase(random));
        // Each press lies between a clock reading just before it and one just after; on a busy
        // machine the presser can be taken off the processor between them.
        std::atomic<std::int64_t> before1{0}, t1{0}, before2{0}, t2{0};
        std::thread presser([&] {
            const auto start = Clock::now();
            before1 = MicrosecondClock();
            machine.PressButton(first);
            t1 = MicrosecondClock();
            while (Clock::now() - start < std::chrono::milliseconds(delta)) {
            }
            before2 = MicrosecondClock();
            machine.PressButton(second);
            t2 = MicrosecondClock();
        });
        const bool both = QTest::qWaitFor([] { return Form1->ListBox1->count() >= 2; }, 3000);
        presser.join();
        if (!both) {
            ++unranked;
            continue;
        }
        const std::vector<std::string> lines = Lines(buffer->data());
        const std::vector<std::string> place2 = LastFields(lines.back(), 6);
        const std::int64_t gapMin = Micro(place2[2]), gapMax = Micro(place2[3]);
        const bool tie = place2[4] == "yes";
        // The true gap lies between these two; the log is wrong only when the whole span
        // misses its range.
        const std::int64_t truthLow = before2 - t1, truthHigh = t2 - before1;
        if (truthHigh - truthLow > kLateReadingUs) ++lateReadings;
        widths.push_back(static_cast<double>(gapMax - gapMin) / 1000.0);
        if (truthLow >= gapMin && truthHigh <= gapMax) ++containedStrict;
        if (truthHigh >= gapMin - kReadingToleranceUs && truthLow <= gapMax + kReadingToleranceUs)
            ++contained;
        worstMissUs = std::max({worstMissUs, gapMin - truthHigh, truthLow - gapMax});
        ties += tie;
        const bool rightOrder = Form1->ListBox1->item(0)->text() ==
                                " 1:" + QString::fromUtf8(ButtonTable[first + 1].teamName);
        if (!tie && !rightOrder) ++wrongWithoutTie;
    }
    std::sort(widths.begin(), widths.end());
    const double median = widths.empty() ? 0 : widths[widths.size() / 2];
    const int ranked = trials - unranked;
    std::printf(
        "press log against the true gap, %d trials of two presses 1..100 ms apart (%d ranked)\n",
        trials, ranked);
    std::printf("  range contains the true gap: %d of %d (ratio %.3f to the limit 1.000)\n",
                contained, ranked, ranked ? static_cast<double>(contained) / ranked : 0.0);
    std::printf("    the whole span of the readings inside the range: %d; worst miss %lld us\n",
                containedStrict, static_cast<long long>(std::max<std::int64_t>(worstMissUs, 0)));
    std::printf("    trials whose press readings lie over %lld ms apart (a busy machine): %d\n",
                static_cast<long long>(kLateReadingUs / 1000), lateReadings);
    std::printf("  median range width: %.3f ms\n", median);
    std::printf("  ties flagged: %d; ranked in the wrong order without a tie: %d (limit 0)\n", ties,
                wrongWithoutTie);
    Form1->CurrentRound().RemoveObserver(&log);
    return contained == ranked && wrongWithoutTie == 0 ? 0 : 1;
}
