#include "app/program.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QToolBar>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "app/qt_words.h"
#include "app/remote_code.h"
#include "app/zebbomain.h"
#include "config/config_file.h"
#include "config/question_file.h"
#include "dialogs/setupmain.h"
#include "night/host_panel.h"
#include "night/press_log.h"
#include "night/question_control.h"
#include "night/quiz_night.h"
#include "night/roll_call_control.h"
#include "night/round_control.h"
#include "night/scores_file.h"
#include "night/standard_error.h"
#include "resources/resources.h"
#include "round/round.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "state/thread_priority.h"
#include "web/remote_control.h"
#include "web/web_view.h"

namespace {

// The outer guard: an exception that escapes an event handler is shown with its message,
// and the program then ends normally.
class GuardedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            ShowException(e.what());
        } catch (...) {
            ShowException("Unknown exception");
        }
        return false;
    }

    static void ShowException(const char* message) {
        QMessageBox::critical(nullptr, QStringLiteral("Zebborank"),
                              QString::fromLocal8Bit(message));
        QCoreApplication::exit(0);
    }
};

void ShowSystemError(std::string_view caption, std::string_view text) {
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr) parent = Form1;
    QMessageBox box(QMessageBox::Critical,
                    QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, parent);
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
}

// No window system in sight: no display named, no platform chosen. Qt's default platform
// would then abort before the command line is read, yet --help and a usage error need no
// window at all.
bool NoWindowSystem(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return false;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("-platform") || argument.starts_with("--platform")) return false;
    }
    return true;
}

}  // namespace

int RunProgram(int argc, char** argv, const std::function<void()>& beforeLoop,
               const std::vector<zebbo::ProgramOption>& ownOptions) {
    // The application object first: it takes Qt's own options (-platform, -style, -session
    // and the rest) off the command line, as in any Qt program. Ours are read from what is
    // left; a bad one ends the program with exit status 2 before any window exists.
    // Without a window system the command line is read on Qt's offscreen platform, and the
    // program says why it cannot go on if it was to show its windows.
    const bool headless = NoWindowSystem(argc, argv);
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    GuardedApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString program =
        arguments.isEmpty() ? QStringLiteral("zebborank") : QFileInfo(arguments[0]).fileName();
    int exitCode = 0;
    const std::optional<zebbo::CommandLine> options =
        zebbo::ParseCommandLine(arguments, ownOptions, &exitCode);
    if (!options) return exitCode;
    zebbo::SetProgramName(program.toStdString());
    if (headless) {
        std::fprintf(stderr,
                     "%s: no display to show the windows on: neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set\n",
                     program.toLocal8Bit().constData());
        return 1;
    }
    zebbo::PressLog pressLog;
    if (!options->logPath.isEmpty()) {
        QString error;
        if (!pressLog.Open(options->logPath, &error)) {
            std::fprintf(stderr, "%s: %s\n", program.toLocal8Bit().constData(),
                         error.toLocal8Bit().constData());
            return zebbo::kUsageExitCode;
        }
    }
    // The scores of the night: every ruling is on disk before any window shows it, and a
    // restart adds the file up again. A file that cannot be written leaves them in memory.
    zebbo::ScoresFile scores;
    // What the host must know before the night starts: standard error hears it at once, the
    // host's panel from the scores file (ScoresFile::Warnings) once it exists.
    QStringList hostWarnings;
    {
        const QString path = options->scoresPath.isEmpty()
                                 ? QDir::current().filePath(QStringLiteral("scores.csv"))
                                 : options->scoresPath;
        QString error;
        // The error says itself that the scores are kept in memory only.
        if (!scores.Open(path, &hostWarnings, &error)) hostWarnings << error;
        for (const QString& w : hostWarnings)
            std::fprintf(stderr, "%s: %s\n", program.toLocal8Bit().constData(),
                         w.toLocal8Bit().constData());
    }
    // The timer tick that enters each press runs on this thread: on a busy machine it must not
    // wait behind other programs any more than the scanner does.
    (void)zebbo::RaiseCallingThread();
    QApplication::setApplicationName(QStringLiteral("Zebborank"));
    zebbo::InitResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zebborank.png")));
    // Other top-level windows (the simulator's panel) must not keep the program alive, and
    // closing a dialog must not end it: the main window's close ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    zebbo::SetErrorBox(ShowSystemError);
    // The round of the night: the one owner of what the room, the host and the records are
    // told. It outlives every view wired to it below.
    zebbo::Round round;
    try {
        CreateProgramWindows(round);
        // The one place where the round meets its views: the main window runs it and shows
        // the host's list; the host's panel, the log, the audience window, the buzzer, the
        // scores file and the web view observe it.
        if (pressLog.IsOpen()) round.AddObserver(&pressLog);
        auto* panel = new zebbo::HostPanel(round);
        Form1->AddHostPanel(panel);
        QObject::connect(Form1->Timer1, &QTimer::timeout, panel, &zebbo::HostPanel::Refresh,
                         Qt::QueuedConnection);
        zebbo::QtWords qtWords;
        // The question's settings live beside config.txt; the command line wins over them.
        round.SetQuestionSettings(zebbo::WithCommandLine({}, *options));
        QObject::connect(Form1, &TForm1::configurationRead, [&qtWords, &round, &options] {
            qtWords.Follow(zebbo::Settings.language);
            zebbo::QuestionSettings fromFile;
            std::string warning;
            zebbo::ReadQuestionSettings(zebbo::QuestionFilePath(), &fromFile, &warning);
            if (!warning.empty())
                std::fprintf(stderr, "%s: %s\n", zebbo::ProgramName(), warning.c_str());
            SetupScreen->SetQuestionSettings(fromFile);
            round.SetQuestionSettings(zebbo::WithCommandLine(fromFile, *options));
        });
        QObject::connect(SetupScreen, &TSetupScreen::questionSettingsChanged,
                         [&round, &options](const zebbo::QuestionSettings& saved) {
                             round.SetQuestionSettings(zebbo::WithCommandLine(saved, *options));
                         });
        QObject::connect(Form1, &TForm1::closed, &app, &QCoreApplication::quit);
        Form1->show();
        // The buzzer's output exists only when it is on: off touches no sound system.
        std::unique_ptr<zebbo::SoundOutput> speaker;
        if (options->sound)
            speaker = zebbo::MakeSpeakerOutput([panel](const QString& message) {
                zebbo::ReportOnStandardError(message);
                panel->AddWarning(message);
            });
        zebbo::QuizNight quizNight(Form1, Form1->Timer1, round,
                                   {options->audience, options->audienceScreen, options->sound},
                                   speaker.get());
        QObject::connect(&quizNight, &zebbo::QuizNight::resetRequested, Form1,
                         &TForm1::ResetButtonClick);
        const zebbo::NightScores night = zebbo::FoldNight(scores.ReplayedEvents());
        round.LoadNight(night, !scores.ReplayedEvents().empty());
        round.SetScoreRecord(&scores);
        zebbo::QuestionControl::Hooks hooks;
        hooks.openButtons = [] { Form1->OpenButtons(); };
        panel->SetScoresWarnings([&scores] { return scores.Warnings(); });
        hooks.newNight = [&scores, &round]() -> QString {
            QString movedTo, error;
            if (!scores.StartNewNight(QDate::currentDate(), &movedTo, &error)) return error;
            round.LoadScores({}, 0);
            return QFileInfo(movedTo).fileName();
        };
        zebbo::QuestionControl question(Form1, quizNight.Audience(), panel, round, speaker.get(),
                                        options->sound, hooks);
        zebbo::RoundControl rounds(Form1, quizNight.Audience(), round, question.Strip(),
                                   scores.Path(), pressLog.IsOpen() ? options->logPath : QString());
        // The round in a browser: one more view, read-only; a port in use leaves it out.
        QString webError;
        const std::unique_ptr<zebbo::WebView> web =
            options->web
                ? zebbo::WebView::Start(round, options->webBind, options->webPort, &webError)
                : nullptr;
        if (!webError.isEmpty()) panel->AddWarning(webError);
        // The host's phone as a remote: the same round methods as the keys, the same Reset
        // and opening as the main window's.
        std::unique_ptr<zebbo::RemoteControl> remote;
        std::unique_ptr<zebbo::RemoteCodeWindow> remoteWindow;
        if (options->remote && web) {
            zebbo::RemoteControl::Hooks remoteHooks;
            remoteHooks.openButtons = [] { Form1->OpenButtons(); };
            remoteHooks.nextQuestion = [] { Form1->ResetButtonClick(); };
            remoteHooks.note = [&pressLog, &round](const QString& line) {
                zebbo::ReportOnStandardError(line);
                if (pressLog.IsOpen())
                    pressLog.NoteButton(round, 0, std::string(), line.toStdString());
            };
            remoteHooks.giving = [&scores](bool byRemote) { scores.SetByRemote(byRemote); };
            remoteHooks.codeChanged = [&remoteWindow] {
                if (remoteWindow) {
                    remoteWindow->Refresh();
                    remoteWindow->show();
                    remoteWindow->raise();
                }
            };
            remote = std::make_unique<zebbo::RemoteControl>(round, remoteHooks);
            web->SetRemote(remote.get());
            remoteWindow = std::make_unique<zebbo::RemoteCodeWindow>(
                *remote, QHostAddress(options->webBind), web->Port());
            QAction* newCode = question.Strip()->addAction(QStringLiteral("New remote code…"));
            newCode->setObjectName(QStringLiteral("newRemoteCode"));
            QObject::connect(newCode, &QAction::triggered, [&remote] { remote->NewCode(); });
            remoteWindow->show();
        }
        zebbo::RollCallControl::Wiring wiring;
        wiring.host = Form1;
        wiring.list = Form1->ListBox1;
        wiring.onTop = Form1->BusFaultLine;
        wiring.tick = Form1->Timer1;
        wiring.strip = question.Strip();
        wiring.audience = quizNight.Audience();
        wiring.panel = panel;
        wiring.log = pressLog.IsOpen() ? &pressLog : nullptr;
        wiring.pauseRanking = [](bool paused) { Form1->PauseRanking(paused); };
        zebbo::RollCallControl rollCall(round, wiring);
        if (beforeLoop) beforeLoop();
        QApplication::exec();
        round.RemoveObserver(&pressLog);
        round.SetScoreRecord(nullptr);
    } catch (const std::exception& e) {
        GuardedApplication::ShowException(e.what());
    }
    // The scanner must not outlive the objects it drives: stop it before the program returns.
    StopScannerThread();
    return 0;  // the window was closed, or an exception was shown: both end normally
}
