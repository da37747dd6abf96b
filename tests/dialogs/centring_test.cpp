// Every window of the program stands in the centre of the screen on its first showing, also
// a window shown after the first, when the window system's frame is already known from the
// first. Needs a real window system with a window manager that frames windows: the test runs
// on a virtual X screen with a small window manager (tests/support/with_window_manager.sh), and
// xprop to ask for the frames.
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>
#include <optional>

#include "dialogs/Help.h"
#include "dialogs/Welcome.h"
#include "dialogs/form_design.h"
#include "dialogs/setupmain.h"
#include "tests/support/window_frame.h"

namespace {

// A stand-in for the main window: centred on its first showing, as the program's is.
class MainWindow : public QWidget {
  protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (!event->spontaneous()) zebbo::CentreOnScreen(this);
    }
};

// How far the centre of the window's frame is from the centre of the screen's free area.
QPoint OffCentre(const QWidget& window) {
    const QRect outer =
        window.geometry().marginsAdded(zebbo::testing::FrameOf(window).value_or(QMargins()));
    return outer.center() - window.screen()->availableGeometry().center();
}

bool Centred(const QWidget& window) {
    const QPoint off = OffCentre(window);
    return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;  // an odd size rounds
}

QString Where(const QWidget& window) {
    return QStringLiteral("%1 off the centre by %2,%3")
        .arg(window.windowTitle())
        .arg(OffCentre(window).x())
        .arg(OffCentre(window).y());
}

}  // namespace

class CentringTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X screen with a window manager");
    }

    void everyWindowIsCentredOnItsFirstShowing() {
        MainWindow main;
        main.resize(600, 450);
        main.setWindowTitle(QStringLiteral("main window"));
        main.show();
        // The window manager frames the first window; every later one knows that frame.
        if (!QTest::qWaitFor([&] { return zebbo::testing::FrameOf(main).has_value(); }, 20000))
            QSKIP("the window manager frames no window");
        QTRY_VERIFY2_WITH_TIMEOUT(Centred(main), qPrintable(Where(main)), 10000);

        zebbo::TWelcomeForm welcome(&main);
        zebbo::TSetupScreen setup(&main);
        zebbo::THelpForm help(&main);
        for (QWidget* window : std::initializer_list<QWidget*>{&welcome, &setup, &help}) {
            window->show();
            QTRY_VERIFY_WITH_TIMEOUT(zebbo::testing::FrameOf(*window).has_value(), 20000);
            // Placement may take a moment: wait until it holds, and then see that it stays.
            QTRY_VERIFY2_WITH_TIMEOUT(Centred(*window), qPrintable(Where(*window)), 10000);
            QTest::qWait(500);
            QVERIFY2(Centred(*window), qPrintable(Where(*window)));
            window->hide();
        }
    }
};

QTEST_MAIN(CentringTest)
#include "centring_test.moc"
