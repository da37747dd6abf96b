// Answers the modal windows that code under test opens, so that a test never hangs in a
// nested event loop. Steps are queued; every 10 ms the answerer looks at the active modal
// window and, when one is visible, runs the next step on it (a step may leave the window
// open: the next step then acts on it again). When no step has run for `timeoutMs`, every
// open modal window is closed (QDialog::done(kMrCancel), else close()) and timedOut() turns true.
//
//   zebbo::testing::ModalAnswerer answer;
//   answer.Then([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("HelpButton"),
//   Qt::LeftButton); }); form.exec(); QVERIFY(answer.Finished());
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <utility>

#include "dialogs/modal_result.h"

namespace zebbo::testing {

class ModalAnswerer {
  public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalAnswerer(int timeoutMs = 5000) : timeoutMs_(timeoutMs) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        idle_.start();
        timer_.start();
    }
    ~ModalAnswerer() { timer_.stop(); }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    // Queues a step for the next visible modal window.
    ModalAnswerer& Then(Step step) {
        steps_.push_back(std::move(step));
        idle_.restart();
        return *this;
    }

    // Queues a step that closes the dialog with a result.
    ModalAnswerer& ThenDone(int result) {
        return Then([result](QWidget* modal) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(result);
        });
    }

    // All steps ran and nothing had to be closed by the time-out.
    bool Finished() const { return steps_.empty() && !timedOut_; }
    bool timedOut() const { return timedOut_; }
    int stepsRun() const { return stepsRun_; }

  private:
    void Poll() {
        if (busy_) return;  // a step that opens its own nested loop must not be re-entered
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible() && !steps_.empty()) {
            Step step = std::move(steps_.front());
            steps_.pop_front();
            ++stepsRun_;
            idle_.restart();
            busy_ = true;
            step(modal);
            busy_ = false;
            return;
        }
        if (idle_.elapsed() < timeoutMs_) return;
        // Nothing left to do for too long: close whatever is still open.
        for (int guard = 0; guard < 16; ++guard) {
            QWidget* open = QApplication::activeModalWidget();
            if (open == nullptr || !open->isVisible()) break;
            timedOut_ = true;
            if (auto* dialog = qobject_cast<QDialog*>(open)) {
                dialog->done(kMrCancel);
            } else {
                open->close();
            }
        }
        idle_.restart();
    }

    int timeoutMs_;
    QTimer timer_;
    QElapsedTimer idle_;
    std::deque<Step> steps_;
    bool busy_ = false;
    bool timedOut_ = false;
    int stepsRun_ = 0;
};

}  // namespace zebbo::testing
