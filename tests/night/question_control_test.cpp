// The host's keys and strip on a round of their own: which key means what, a key held down
// (its auto-repeat) acting once, and what the strip tells the host about the scores file.
#include "night/question_control.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>

#include "night/host_panel.h"
#include "round/round.h"

using namespace zebbo;

Q_DECLARE_METATYPE(zebbo::QuestionKey)

namespace {

// A scores record that can be told to fail from the start.
struct FakeRecord : ScoreRecord {
    bool Record(const ScoreEvent&) override { return keeping; }
    bool Keeping() const override { return keeping; }
    bool keeping = true;
};

}  // namespace

class QuestionControlTest : public QObject {
    Q_OBJECT
  private slots:
    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QuestionKey>("meaning");
        const int none = Qt::NoModifier;
        QTest::newRow("Space") << int(Qt::Key_Space) << none << QuestionKey::Open;
        QTest::newRow("B") << int(Qt::Key_B) << none << QuestionKey::Open;
        QTest::newRow(". (a clicker)") << int(Qt::Key_Period) << none << QuestionKey::Open;
        QTest::newRow("+ with Shift")
            << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << QuestionKey::Right;
        QTest::newRow("= unshifted") << int(Qt::Key_Equal) << none << QuestionKey::Right;
        QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier)
                                  << QuestionKey::Right;
        QTest::newRow("-") << int(Qt::Key_Minus) << none << QuestionKey::Wrong;
        QTest::newRow("keypad -") << int(Qt::Key_Minus) << int(Qt::KeypadModifier)
                                  << QuestionKey::Wrong;
        QTest::newRow("_ (Shift -)")
            << int(Qt::Key_Underscore) << int(Qt::ShiftModifier) << QuestionKey::Wrong;
        QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier) << QuestionKey::Undo;
        QTest::newRow("S") << int(Qt::Key_S) << none << QuestionKey::Scores;
        QTest::newRow("Z alone") << int(Qt::Key_Z) << none << QuestionKey::None;
        QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << int(Qt::ControlModifier)
                                << QuestionKey::None;
        QTest::newRow("Alt+-") << int(Qt::Key_Minus) << int(Qt::AltModifier) << QuestionKey::None;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QuestionKey, meaning);
        QCOMPARE(KeyOfQuestion(key, Qt::KeyboardModifiers(modifiers)), meaning);
    }

    // A key held down repeats: the question acts on the first press only, so a held key never
    // rules again and again (through every team, into the file).
    void aHeldKeyActsOnce() {
        QMainWindow host;
        Round round;
        QuestionSettings settings;
        settings.openAfterReading = true;
        round.SetQuestionSettings(settings);
        round.Clear(1'000'000);
        QCOMPARE(round.State(), QuestionState::Closed);
        int opened = 0;
        QuestionControl::Hooks hooks;
        hooks.openButtons = [&opened] { ++opened; };
        QuestionControl control(&host, nullptr, nullptr, round, nullptr, false, hooks);
        host.show();
        const auto press = [&](bool repeat) {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                            repeat);
            QApplication::sendEvent(&host, &event);
        };
        for (int i = 0; i < 5; ++i) press(true);
        QCOMPARE(opened, 0);
        press(false);
        QCOMPARE(opened, 1);
    }

    // The scores file's warnings in the host's panel at once, newest shown, all under the mouse,
    // in red; and "kept in memory only" from the start when the file could not be opened.
    void thePanelShowsTheScoresFilesWarnings() {
        Round round;
        FakeRecord record;
        record.keeping = false;
        round.SetScoreRecord(&record);
        round.Clear(1'000'000);
        QStringList warnings;
        HostPanel panel(round);
        panel.SetScoresWarnings([&warnings] { return warnings; });
        QVERIFY2(panel.Warnings->text().contains(QStringLiteral("NIET opgeslagen")),
                 qPrintable(panel.Text()));
        const QColor red(200, 0, 0);
        QCOMPARE(panel.Warnings->palette().color(QPalette::WindowText), red);

        record.keeping = true;
        panel.Render();
        QCOMPARE(panel.Warnings->text(), QString());

        warnings << QStringLiteral("line 3 of the scores file is skipped: it has 2 fields.")
                 << QStringLiteral("the scores file was deleted: it is written anew.");
        round.ToggleScoreboard();  // any change of the round shows the panel again
        QVERIFY2(panel.Warnings->text().contains(QStringLiteral("(2) the scores file was deleted")),
                 qPrintable(panel.Text()));
        QCOMPARE(panel.Warnings->toolTip(), warnings.join(QLatin1Char('\n')));
    }
};

QTEST_MAIN(QuestionControlTest)
#include "question_control_test.moc"
