// Where the audience window goes on a screen it shares with the host's window, frame and title
// bar included: inside the screen's free area, also when it is opened before the window
// manager has framed the host's window (at start, with --audience). Needs a real window system
// with a window manager: it runs on a virtual X screen with a small one
// (tests/support/with_window_manager.sh), and xprop to ask for the frames.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "night/quiz_night.h"
#include "round/round.h"
#include "tests/support/window_frame.h"

using namespace zebbo;

class AudiencePlacementTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X screen with a window manager");
    }

    void theFrameStaysInsideTheFreeArea() {
        QWidget host;
        host.setWindowTitle(QStringLiteral("host"));
        host.resize(600, 450);
        host.move(412, 100);
        host.show();
        QTimer tick;
        Round round;
        // At once, before the host's frame is known, as a start with --audience does.
        QuizNight night(&host, &tick, round, QuizNightOptions{true, 0, false}, nullptr);
        AudienceWindow* audience = night.Audience();
        QVERIFY(audience->isVisible());
        if (!QTest::qWaitFor([&] { return testing::FrameOf(*audience).has_value(); }, 20000))
            QSKIP("the window manager frames no window");
        const QRect free = audience->screen()->availableGeometry();
        const auto outer = [&] {
            return audience->geometry().marginsAdded(testing::FrameOf(*audience).value());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(free.contains(outer()),
                                  qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                                                 .arg(outer().x())
                                                 .arg(outer().y())
                                                 .arg(outer().width())
                                                 .arg(outer().height())
                                                 .arg(free.width())
                                                 .arg(free.height())),
                                  10000);
        // It still takes the room it was given: the full height less its frame.
        QVERIFY(outer().height() >= free.height() - 2);
    }
};

QTEST_MAIN(AudiencePlacementTest)
#include "audience_placement_test.moc"
