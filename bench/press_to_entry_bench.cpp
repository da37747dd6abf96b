// The whole program on the real-time simulator with its real event loop:
//  1. how long a press on an idle bus takes to appear in the ranking list (median and 99th
//     percentile over 240 presses, as ratios to the limit of one timer period plus one idle
//     scan);
//  2. how often two presses delta milliseconds apart are ranked in their true order.
#include "tests/e2e/program_harness.h"

#include <QAbstractItemModel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "app/zebbomain.h"
#include "dialogs/Welcome.h"
#include "resources/resources.h"
#include "state/program_state.h"

using namespace zebbo;
using namespace zebbo::e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLimitMs = 50.0 + 1.042; // one timer period plus one idle scan

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Back to an empty ranking with no button held and no report pending.
void ClearRanking(sim::SimulatedMachine& machine) {
    machine.ReleaseAllButtons();
    QTest::qWait(60);
    Form1->ResetButtonClick();
    QTest::qWait(60); // a report of a still-settling scan is taken, then cleared again
    Form1->ResetButtonClick();
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitResources();
    ProgramHarness program(ExampleConfig());
    sim::SimulatedMachine& machine = program.Machine();
    if (!WaitUntil([] { return controllerState == 3 && !WelcomeForm->isVisible(); }, 15000)) {
        std::fprintf(stderr, "the program did not reach its running state\n");
        return 1;
    }

    Clock::time_point entered;
    QObject::connect(Form1->ListBox1->model(), &QAbstractItemModel::rowsInserted,
                     [&] { entered = Clock::now(); });

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase(0, 49);

    // 1. Press to list entry.
    std::vector<double> latencies;
    for (int round = 0; round < 12; ++round) {
        ClearRanking(machine);
        for (int button = 0; button < kButtonCount; ++button) {
            QTest::qWait(phase(random)); // presses land at every phase of the timer
            const int before = Form1->ListBox1->count();
            const auto pressed = Clock::now();
            machine.PressButton(button);
            if (!WaitUntil([&] { return Form1->ListBox1->count() > before; }, 2000)) {
                std::fprintf(stderr, "press of button %d was not ranked\n", button + 1);
                return 1;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(entered - pressed).count());
            // Each press meets an idle bus: a held button would make every scan longer.
            machine.ReleaseButton(button);
        }
    }
    const double median = Percentile(latencies, 0.5);
    const double p99 = Percentile(latencies, 0.99);
    std::printf("press to list entry over %zu presses (limit %.3f ms = timer period + idle scan)\n",
                latencies.size(), kLimitMs);
    std::printf("  median %7.2f ms  ratio %.3f\n", median, median / kLimitMs);
    std::printf("  p99    %7.2f ms  ratio %.3f\n", p99, p99 / kLimitMs);

    // 2. True order of two presses delta apart.
    std::printf("two presses delta apart, ranked in their true order (50 trials each)\n");
    std::uniform_int_distribution<int> pick(0, kButtonCount - 1);
    for (int delta : {1, 2, 5, 10, 20, 50, 100}) {
        int right = 0;
        const int trials = 50;
        for (int trial = 0; trial < trials; ++trial) {
            ClearRanking(machine);
            const int first = pick(random);
            int second = pick(random);
            while (second == first) second = pick(random);
            QTest::qWait(phase(random));
            // The second press comes from another thread, exactly delta later, while this
            // thread keeps the event loop running.
            std::thread presser([&] {
                const auto t0 = Clock::now();
                machine.PressButton(first);
                while (Clock::now() - t0 < std::chrono::milliseconds(delta)) {
                }
                machine.PressButton(second);
            });
            const bool both = WaitUntil([] { return Form1->ListBox1->count() >= 2; }, 3000);
            presser.join();
            if (both && Form1->ListBox1->item(0)->text() ==
                            " 1:" + QString::fromUtf8(ButtonTable[first + 1].teamName))
                ++right;
        }
        std::printf("  delta %3d ms: %3d of %d in true order (%.0f%%)\n", delta, right, trials,
                    100.0 * right / trials);
    }
    return 0;
}
