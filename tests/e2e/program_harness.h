// Runs the whole program in-process on the real-time simulator: the four windows, the
// controller's timer, the scanner thread, the simulated bus and buttons.
//
// The controller opens its dialogs with exec() from inside a timer tick, so a test cannot
// simply wait and then act: its own wait is suspended below the dialog's event loop. A test
// therefore hands a Scenario (a list of steps, each a condition and an action) to a polling
// timer, which runs the steps at whatever nesting depth the program is, and waits for the
// scenario to finish.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/temp_dir.h"

namespace zebbo::e2e {

// A clock the test can stop at chosen values on the user-interface thread, where the ranking
// reads it; otherwise, and on every other thread, it follows the steady clock. The scanner's
// deadlines go on running while it is stopped, so a slot whose echo a presence pulse took
// away still times out, as on hardware.
class TestClock {
  public:
    TestClock();
    ~TestClock();
    void Freeze(std::int32_t ms) {
        frozen_.store(ms);
        manual_.store(true);
    }
    void Thaw() { manual_.store(false); }

  private:
    std::atomic<bool> manual_{false};
    std::atomic<std::int32_t> frozen_{0};
    const std::thread::id owner_ = std::this_thread::get_id();
    testing::ScopedSeams seams_;
};

class Scenario {
  public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    // Adds a step: waits until `when` holds, then runs `then`.
    Scenario& Step(std::string what, Condition when, Action then = {});
    // Records a failed expectation (the scenario goes on).
    void Expect(bool ok, const std::string& what);

    // Runs the steps; returns when all ran (and every dialog is closed again), or when the
    // time-out passed (then every open dialog is rejected and the scenario fails).
    bool Run(int timeoutMs = 40000);
    const std::vector<std::string>& Failures() const { return failures_; }
    // The first failure, for the test's message ("" when there is none).
    const char* FirstFailure() const { return failures_.empty() ? "" : failures_.front().c_str(); }

  private:
    void Poll();
    struct Entry {
        std::string what;
        Condition when;
        Action then;
    };
    std::vector<Entry> steps_;
    std::size_t next_ = 0;
    std::vector<std::string> failures_;
    bool timedOut_ = false;
};

// The controller's FIFO as the platform's driver left it: Linux leaves it on.
enum class Fifo { On, Off };

class ProgramHarness {
  public:
    // Starts the program in a fresh folder holding `configText` as config.txt (no file when
    // nullopt), on a simulated machine with the program's 22 devices.
    explicit ProgramHarness(std::optional<std::string> configText, Fifo fifo = Fifo::On);
    ~ProgramHarness();

    sim::SimulatedMachine& Machine() { return machine_; }
    TestClock& Clock() { return clock_; }
    const std::vector<int>& EndCodes() const { return endCodes_; }
    const std::vector<std::string>& ErrorBoxes() const { return errorBoxes_; }

  private:
    testing::TempDir dir_;
    sim::SimulatedMachine machine_;
    TestClock clock_;
    // The program's scanner drives the machine and reads the clock: stopped before either goes.
    testing::ScopedSeams seams_;
    std::vector<int> endCodes_;
    std::vector<std::string> errorBoxes_;
};

// The example configuration of the repository.
std::string ExampleConfig();
// The config text with the port option changed.
std::string WithPort(std::string config, int port);
// The config text with the language option changed.
std::string WithLanguage(std::string config, int language);

// The visible modal dialog of the given class, if any.
QWidget* ActiveModal();
// Clicks the button of a message box with the given standard button.
void AnswerMessageBox(QWidget* box, int standardButton);

}  // namespace zebbo::e2e
