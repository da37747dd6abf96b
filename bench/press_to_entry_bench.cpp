// The whole program on the real-time simulator with its real event loop, first on a quiet
// machine, then with one busy program per processor beside it (started by the bench itself,
// at normal priority, as a video or a browser would run beside the program at a quiz):
//  1. how long a press on an idle bus takes to appear in the ranking list (median and 99th
//     percentile over 240 presses, as ratios to the limit of one timer period plus one idle
//     scan), with the user-interface thread raised as the program raises it; under load
//     also without the raise, and the loaded p99 as a ratio to the unloaded one (limit 1.5
//     where the system allows the raise);
//  2. how often two presses delta milliseconds apart are ranked in their true order;
//  3. how often three presses, each delta after the one before, are all ranked in their true
//     order: the second and third land while the first is being handed over to the window,
//     which shows the limit of that hand-over.
// A press that is never ranked is reported on standard error and makes the exit status 1.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "app/zebbomain.h"
#include "bus/line_wait.h"
#include "dialogs/Welcome.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "state/thread_priority.h"
#include "tests/e2e/program_harness.h"

using namespace zebbo;
using namespace zebbo::e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLimitMs = 50.0 + 1.042;  // one timer period plus one idle scan

// Busy programs, one per processor, forked before Qt or any thread exists. Each waits on a
// pipe until the load is switched on, then spins until it is killed.
class BusyPrograms {
  public:
    explicit BusyPrograms(int count) {
        if (pipe(start_) != 0) return;
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                close(start_[1]);
                char go;
                if (read(start_[0], &go, 1) != 1) _exit(0);
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
        close(start_[0]);
    }
    ~BusyPrograms() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
        close(start_[1]);
    }
    void Start() {
        const std::vector<char> go(pids_.size(), 'x');
        if (!go.empty() && write(start_[1], go.data(), go.size()) < 0) std::perror("load");
    }
    int Count() const { return static_cast<int>(pids_.size()); }

  private:
    int start_[2] = {-1, -1};
    std::vector<pid_t> pids_;
};

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Back to an empty ranking with no button held and no report pending.
void ClearRanking(sim::SimulatedMachine& machine) {
    machine.ReleaseAllButtons();
    QTest::qWait(60);
    Form1->ResetButtonClick();
    QTest::qWait(60);  // a report of a still-settling scan is taken, then cleared again
    Form1->ResetButtonClick();
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Presses the buttons from another thread, each gap after the one before, while the calling
// thread keeps the event loop running. The presser sleeps to just before each press time and
// waits out only the last stretch, so it does not load the machine it measures.
class Presser {
  public:
    Presser(sim::SimulatedMachine& machine, std::vector<int> buttons, int gapMs)
        : thread_([&machine, buttons, gapMs] {
              const auto t0 = Clock::now();
              for (std::size_t i = 0; i < buttons.size(); ++i) {
                  const auto at = t0 + std::chrono::milliseconds(gapMs) * static_cast<int>(i);
                  SleepUntil(at - std::chrono::microseconds(200));
                  while (Clock::now() < at) {
                  }
                  machine.PressButton(buttons[i]);
              }
          }) {}
    ~Presser() { thread_.join(); }

  private:
    std::thread thread_;
};

bool RankedInOrder(const std::vector<int>& buttons) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const QString expected = " " + QString::number(static_cast<int>(i) + 1) + ":" +
                                 QString::fromUtf8(ButtonTable[buttons[i] + 1].teamName);
        if (Form1->ListBox1->item(static_cast<int>(i))->text() != expected) return false;
    }
    return true;
}

// The three measurements under the present load; false when a press was never ranked.
bool Measure(sim::SimulatedMachine& machine, Clock::time_point& entered, std::mt19937& random,
             double* p99Out) {
    std::uniform_int_distribution<int> phase(0, 49);
    bool allRanked = true;

    // 1. Press to list entry.
    std::vector<double> latencies;
    for (int round = 0; round < 12; ++round) {
        ClearRanking(machine);
        for (int button = 0; button < kButtonCount; ++button) {
            QTest::qWait(phase(random));  // presses land at every phase of the timer
            const int before = Form1->ListBox1->count();
            const auto pressed = Clock::now();
            machine.PressButton(button);
            if (WaitUntil([&] { return Form1->ListBox1->count() > before; }, 2000)) {
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(entered - pressed).count());
            } else {
                std::fprintf(stderr, "press of button %d was not ranked\n", button + 1);
                allRanked = false;
            }
            // Each press meets an idle bus: a held button would make every scan longer.
            machine.ReleaseButton(button);
        }
    }
    if (!latencies.empty()) {
        const double median = Percentile(latencies, 0.5);
        const double p99 = Percentile(latencies, 0.99);
        std::printf(
            "press to list entry over %zu presses (limit %.3f ms = timer period + idle scan)\n",
            latencies.size(), kLimitMs);
        std::printf("  median %7.2f ms  ratio %.3f\n", median, median / kLimitMs);
        std::printf("  p99    %7.2f ms  ratio %.3f\n", p99, p99 / kLimitMs);
        *p99Out = p99;
    }

    // 2. and 3. True order of two or three presses, each delta after the one before.
    std::uniform_int_distribution<int> pick(0, kButtonCount - 1);
    auto trials = [&](int presses, int delta) {
        int right = 0;
        const int count = 50;
        for (int trial = 0; trial < count; ++trial) {
            ClearRanking(machine);
            std::vector<int> buttons;
            while (static_cast<int>(buttons.size()) < presses) {
                const int b = pick(random);
                if (std::find(buttons.begin(), buttons.end(), b) == buttons.end())
                    buttons.push_back(b);
            }
            QTest::qWait(phase(random));
            bool all;
            {
                Presser presser(machine, buttons, delta);
                all = WaitUntil([&] { return Form1->ListBox1->count() >= presses; }, 3000);
            }
            if (!all) {
                std::fprintf(stderr, "%d presses %d ms apart: not all ranked\n", presses, delta);
                allRanked = false;
            } else if (RankedInOrder(buttons)) {
                ++right;
            }
        }
        return right;
    };
    std::printf("two presses delta apart, ranked in their true order (50 trials each)\n");
    for (int delta : {1, 2, 5, 10, 20, 50, 100}) {
        const int right = trials(2, delta);
        std::printf("  delta %3d ms: %3d of %d in true order (%.0f%%)\n", delta, right, 50,
                    100.0 * right / 50);
    }
    for (int delta : {5, 10, 20}) {
        const int right = trials(3, delta);
        std::printf("  three presses %d ms apart: %d of %d in true order (%.0f%%)\n", delta, right,
                    50, 100.0 * right / 50);
    }
    return allRanked;
}

}  // namespace

int main(int argc, char** argv) {
    BusyPrograms busy(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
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

    // The user-interface thread raised as the program raises it (RaiseCallingThread).
    const int startNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const bool raised = RaiseCallingThread();
    double quiet = 0, loaded = 0, loadedNotRaised = 0;
    std::printf("== no load (user-interface thread %s)\n", raised ? "raised" : "not raised");
    bool ok = Measure(machine, entered, random, &quiet);
    std::fflush(stdout);
    busy.Start();
    std::printf("== one busy program per processor (%d), user-interface thread %s\n", busy.Count(),
                raised ? "raised" : "not raised");
    ok = Measure(machine, entered, random, &loaded) && ok;
    if (raised) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), startNice);
        std::printf("== the same load, user-interface thread not raised (for comparison)\n");
        ok = Measure(machine, entered, random, &loadedNotRaised) && ok;
    }
    std::printf("\np99 press to entry: no load %.2f ms, loaded %.2f ms", quiet, loaded);
    if (raised) std::printf(", loaded and not raised %.2f ms", loadedNotRaised);
    const double ratio = quiet > 0 ? loaded / quiet : 0;
    std::printf("\nloaded p99 / unloaded p99: %.2f (limit 1.5 where the raise is allowed: %s)\n",
                ratio,
                !raised        ? "not applicable"
                : ratio <= 1.5 ? "met"
                               : "NOT MET");
    return ok ? 0 : 1;
}
