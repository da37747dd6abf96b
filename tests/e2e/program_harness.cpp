#include "tests/e2e/program_harness.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <regex>

#include "app/zebbomain.h"
#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/test_round.h"

namespace zebbo::e2e {

TestClock::TestClock() {
    seams_.UseMicrosecondClock([this]() -> std::int64_t {
        const bool stopped = manual_.load() && std::this_thread::get_id() == owner_;
        return stopped ? std::int64_t{frozen_.load()} * 1000 : SteadyMicroseconds();
    });
}

TestClock::~TestClock() = default;

Scenario& Scenario::Step(std::string what, Condition when, Action then) {
    steps_.push_back({std::move(what), std::move(when), std::move(then)});
    return *this;
}

void Scenario::Expect(bool ok, const std::string& what) {
    if (!ok) failures_.push_back(what);
}

void Scenario::Poll() {
    // Several steps may be ready at once; a step's action may open a nested event loop, in
    // which this timer keeps polling, so the index moves on before the action runs.
    while (next_ < steps_.size() && steps_[next_].when()) {
        Entry& step = steps_[next_++];
        if (step.then) step.then();
    }
}

bool Scenario::Run(int timeoutMs) {
    QTimer poll;
    poll.setInterval(5);
    // Queued, like the program's own timer: a step that opens a modal window blocks in its
    // action, and only posted ticks reach the nested event loop.
    QObject::connect(
        &poll, &QTimer::timeout, &poll, [this] { Poll(); }, Qt::QueuedConnection);
    poll.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [this, &poll] {
        timedOut_ = true;
        failures_.push_back("timed out waiting for: " + (next_ < steps_.size()
                                                             ? steps_[next_].what
                                                             : std::string("dialogs to close")));
        next_ = steps_.size();
        poll.stop();
        // Close whatever is still open so that the nested loops unwind.
        QTimer* closer = new QTimer;
        closer->setInterval(20);
        QObject::connect(closer, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
                else
                    w->close();
            }
        });
        closer->start();
        QTimer::singleShot(3000, closer, &QObject::deleteLater);
    });
    deadline.start(timeoutMs);
    const bool finished =
        QTest::qWaitFor([this] { return timedOut_ || next_ >= steps_.size(); }, timeoutMs + 5000);
    poll.stop();
    return finished && !timedOut_ && failures_.empty();
}

namespace {

// As the program's stop paths, for a harness that goes while the program still runs.
void StopProgramScanner() {
    if (scannerThread == nullptr) return;
    stopRequested.store(1);
    delete scannerThread;  // waits for the thread: at most the scan under way
    scannerThread = nullptr;
}

}  // namespace

ProgramHarness::ProgramHarness(std::optional<std::string> configText, Fifo fifo)
    : machine_(sim::TimeMode::RealTime, sim::ProgramDeviceList()), seams_(StopProgramScanner) {
    machine_.SetFifo(fifo == Fifo::On);
    ResetProgramState();
    ResetPortState();
    ResetSearchState();
    reactionLine.clear();
    if (configText) testing::WriteFile("config.txt", *configText);
    seams_.UseBackend(&machine_);
    SetEndProgram([this](int code) { endCodes_.push_back(code); });
    SetErrorBox([this](std::string_view caption, std::string_view text) {
        errorBoxes_.push_back(std::string(caption) + "|" + std::string(text));
    });
    CreateProgramWindows(zebbo::testing::FreshRound());
    // The controller's 50 ms tick, ten times as often: every start-up pass waits 70 ticks for
    // the welcome window's bar, and nothing a test checks counts ticks (times come from the
    // clock), so the same scenarios run in a tenth of the time.
    Form1->Timer1->setInterval(kTestTickMs);
    Form1->show();
}

ProgramHarness::~ProgramHarness() {
    if (Form1) Form1->Timer1->stop();
    StopProgramScanner();
    DestroyProgramWindows();
    CloseComPort();
    ResetPortState();
    SetEndProgram(nullptr);
    SetErrorBox(nullptr);
    // Let deleted windows' pending events go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string ExampleConfig() {
    return testing::ReadFile(ZEBBO_SOURCE_DIR "/examples/config.txt");
}

std::string WithPort(std::string config, int port) {
    return std::regex_replace(config, std::regex("-c [0-9]"), "-c " + std::to_string(port));
}

std::string WithLanguage(std::string config, int language) {
    return std::regex_replace(config, std::regex("-l [0-9]"), "-l " + std::to_string(language));
}

QWidget* ActiveModal() {
    return QApplication::activeModalWidget();
}

void AnswerMessageBox(QWidget* widget, int standardButton) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr) return;
    if (QAbstractButton* b = box->button(static_cast<QMessageBox::StandardButton>(standardButton)))
        b->click();
}

}  // namespace zebbo::e2e
