// The page in a real browser: a headless Chromium opens / while the program runs on the
// simulated bus, a press follows, and the page's text, read back from its DOM through the
// browser's DevTools protocol, shows the team. Skipped, with a message, where Chromium is not
// installed (scripts/deps.sh installs it).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <functional>
#include <map>

#include "app/zebbomain.h"
#include "dialogs/Welcome.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/e2e/program_harness.h"
#include "web/remote_control.h"
#include "web/web_view.h"

using namespace zebbo;
using namespace zebbo::e2e;

namespace {

// Both parts must hold before a press counts as one made at rest: the controller state says
// running and the welcome window is gone. The steps poll this again and again, so it must go on
// changing nothing.
bool Running() {
    return controllerState == kStateRunning && !WelcomeForm->isVisible();
}

// Chromium's DevTools protocol over its browser WebSocket, one page target attached.
class DevTools {
  public:
    // The signals are connected before the socket opens, so neither the connection nor an early
    // reply can be missed. The handlers hold this, so the object must stay at its address; the
    // tests keep it in a unique_ptr.
    explicit DevTools(const QString& url) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            // Text that is no JSON object gives an empty one, and a message without an id reads as
            // id 0. Requests are numbered from 1, so the browser's own events find no entry and
            // are dropped.
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            const auto found = waiting_.find(message["id"].toInt());
            if (found == waiting_.end()) return;
            // The entry is taken out before the callback runs: a reply is used up once, and the
            // callback is free to call Send itself, as the one for Target.getTargets does.
            const auto then = found->second;
            waiting_.erase(found);
            // An error reply has no "result", so the callback gets an empty object and reads empty
            // strings from it; the step that waits for the value then goes on waiting.
            then(message["result"].toObject());
        });
        QObject::connect(&socket_, &QWebSocket::connected, [this] { open_ = true; });
        socket_.open(QUrl(url));
    }
    bool Open() const { return open_; }
    // Returns at once; then runs later, from the event loop, when the reply with the same id
    // arrives. Whatever it captures by reference must live until then. An empty session addresses
    // the browser itself, a session id the page attached under it.
    void Send(const QString& method, const QJsonObject& params,
              std::function<void(const QJsonObject&)> then, const QString& session = {}) {
        QJsonObject message{{"id", ++id_}, {"method", method}, {"params", params}};
        if (!session.isEmpty()) message["sessionId"] = session;
        // Stored before the message goes out, so that the reply finds its callback.
        waiting_[id_] = std::move(then);
        socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }

  private:
    QWebSocket socket_;
    bool open_ = false;
    // The id last given out. It is raised before use, so the first request has id 1 and 0 stays
    // free for messages without an id.
    int id_ = 0;
    std::map<int, std::function<void(const QJsonObject&)>> waiting_;
};

}  // namespace

// Each test starts a program, a web view and a browser of its own, then lets a Scenario poll its
// steps: a condition that must become true and, for some steps, an action done once it has.
class BrowserPageTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InitResources(); }

    void thePageShowsAPressInChromium() {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP(
                "chromium is not installed (scripts/deps.sh installs it): the page is not "
                "tried in a browser");
        // Declared before the view, the browser and the DevTools connection, so it is destroyed
        // after them and the round they show outlives them.
        ProgramHarness program(WithLanguage(ExampleConfig(), 1));
        QuestionSettings clock;
        // Gives the answering team a clock to count down; the last step reads that clock from the
        // page and wants a number above 0.
        clock.answerSeconds = 30;
        Form1->CurrentRound().SetQuestionSettings(clock);
        WebView view(Form1->CurrentRound());
        QString error;
        // Port 0 lets the system choose a free port, so Port() is of use only after Listen has
        // succeeded.
        QVERIFY2(view.Listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(view.Port());
        QString team;  // button 7's, once config.txt is read

        // A profile of its own keeps the run apart from any other Chromium, and it is where the
        // browser writes its DevTools port. It is declared before browser so that the process is
        // gone before the folder is removed.
        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        QProcess browser;
        // Nothing here reads the browser's messages; without the null device they would pile up in
        // QProcess's buffers.
        browser.setStandardOutputFile(QProcess::nullDevice());
        browser.setStandardErrorFile(QProcess::nullDevice());
        // Debugging port 0 makes Chromium pick a free port and write it into the profile folder,
        // where the first step finds it. --remote-allow-origins=* lets the DevTools WebSocket
        // accept a client whatever Origin it sends. The page's address comes last, as the one to
        // open.
        browser.start(chromium,
                      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                       "--no-first-run", "--user-data-dir=" + profile.path(),
                       "--remote-debugging-port=0", "--remote-allow-origins=*", page});
        QVERIFY2(browser.waitForStarted(), qPrintable(browser.errorString()));

        // Null until the first step connects it. The later steps use it unchecked, so they depend
        // on running after that one.
        std::unique_ptr<DevTools> tools;
        QString session;
        QString text;  // the page's text as last read
        QString firstName;
        // True from the sending of a read until its reply; it keeps the polling from piling up
        // requests.
        bool reading = false;
        // Only asks: the reply fills firstName and text later, so a condition that calls this
        // judges what an earlier poll brought and passes a poll or more after the page has
        // changed.
        const auto read = [&] {
            if (reading) return;
            reading = true;
            // One evaluation fetches both texts, so they belong to the same moment of the page.
            tools->Send(
                "Runtime.evaluate",
                {{"expression",
                  "document.getElementById('first-name').textContent + '\\n' + "
                  "document.body.innerText"},
                 {"returnByValue", true}},
                [&](const QJsonObject& result) {
                    reading = false;
                    // Before the page has its first-name element the script throws and the result
                    // holds no string; both texts are then empty and the step polls on.
                    const QString value = result["result"].toObject()["value"].toString();
                    // Splits at the first line break: "Reds\nReds\nReady" gives firstName "Reds"
                    // and text "Reds\nReady".
                    firstName = value.section('\n', 0, 0);
                    text = value.section('\n', 1);
                },
                session);
        };
        QElapsedTimer sincePress;
        Scenario s;
        s.Step("the browser's DevTools port", [&] {
            // Chromium writes this file some time after its start: the port on the first line, the
            // path of the browser's WebSocket on the second. While it is missing or has no second
            // line yet, the step returns false and is tried again.
            QFile file(profile.filePath("DevToolsActivePort"));
            if (!file.open(QIODevice::ReadOnly)) return false;
            const QList<QByteArray> lines = file.readAll().split('\n');
            if (lines.size() < 2 || lines[1].isEmpty()) return false;
            tools = std::make_unique<DevTools>(
                QStringLiteral("ws://127.0.0.1:%1%2")
                    .arg(QString::fromLatin1(lines[0]), QString::fromLatin1(lines[1])));
            return true;
        });
        s.Step(
            "DevTools open", [&] { return tools->Open(); },
            [&] {
                // The browser's socket does not speak for a page by itself, so the page target is
                // looked up and attached. With "flatten" the page's commands travel over this same
                // socket, told apart by the session id that the inner callback stores.
                tools->Send("Target.getTargets", {}, [&](const QJsonObject& result) {
                    for (const QJsonValue& t : result["targetInfos"].toArray())
                        if (t["type"].toString() == "page")
                            tools->Send("Target.attachToTarget",
                                        {{"targetId", t["targetId"]}, {"flatten", true}},
                                        [&](const QJsonObject& attached) {
                                            session = attached["sessionId"].toString();
                                        });
                });
            });
        // The id arrives with the reply to the attach request; until then a read would go to the
        // browser and not to the page.
        s.Step("the page attached", [&] { return !session.isEmpty(); });
        s.Step(
            "the program and the page at rest",
            [&] {
                // Both sides have to be ready: a press before the program runs, or before the page
                // has drawn the resting state, would not test the change from one to the other.
                read();
                return Running() && text.contains("Ready – the buttons are armed");
            },
            [&] {
                team = QString::fromUtf8(ButtonTable[7].teamName);
                // If the name were already on the page, the next step would pass without the press
                // having done anything.
                s.Expect(!team.isEmpty() && !text.contains(team), "a team not shown yet");
                // The simulated bus counts buttons from 0 and ButtonTable from 1, so button 7 is
                // pressed as 6.
                program.Machine().PressButton(7 - 1);
                sincePress.start();
            });
        s.Step("the page shows the team", [&] {
            read();
            return firstName == team;
        });
        // Wrong: the page moves the clock to the team that answers now, as the room's window.
        QString second;
        QString answeringRow;  // the name and the mark of the row on the answering band
        // Does for the answering row what reading does for the page's text: one request at a time.
        bool asking = false;
        // Waits for the round itself, not the page, so that button 3 is pressed after button 7
        // already answers and can only rank behind it.
        s.Step(
            "the first team answers", [&] { return Form1->CurrentRound().Answering() != nullptr; },
            [&] {
                second = QString::fromUtf8(ButtonTable[3].teamName);
                program.Machine().PressButton(3 - 1);
            });
        // The ruling waits for both places; wrong then has a second team to pass the answer to.
        s.Step(
            "a second team ranked", [&] { return Form1->CurrentRound().Places().size() == 2; },
            [&] { Form1->CurrentRound().RuleWrong(MillisecondClock()); });
        s.Step("the page puts the clock beside the second team", [&] {
            if (!asking) {
                asking = true;
                // Gives the name and the mark as one string, or an empty one while no row has the
                // answering class, so a missing row is a reason to poll again and not an error.
                tools->Send(
                    "Runtime.evaluate",
                    {{"expression",
                      "(() => { const r = document.querySelector('#rows li.answering');"
                      " return r ? r.querySelector('.name').textContent + '|' +"
                      " r.querySelector('.mark').textContent : ''; })()"},
                     {"returnByValue", true}},
                    [&](const QJsonObject& result) {
                        asking = false;
                        answeringRow = result["result"].toObject()["value"].toString();
                    },
                    session);
            }
            // "Blues|27" passes when Blues is the second team, as its mark reads as 27. An empty
            // mark or one that is no number reads as 0 and keeps the step waiting.
            return answeringRow.startsWith(second + '|') &&
                   answeringRow.section('|', 1).toInt() > 0;
        });
        const bool ok = s.Run(90000);
        // The browser is ended before the result is judged, since a failing QVERIFY2 leaves the
        // function at once. It gets ten seconds to close by itself before it is killed.
        browser.terminate();
        if (!browser.waitForFinished(10000)) browser.kill();
        QVERIFY2(ok, qPrintable(QStringLiteral("%1; the page read: %2")
                                    .arg(QString::fromStdString(s.FirstFailure()), text)));
        // Shown, not judged: the time depends on this machine's load.
        qInfo("the page showed %s %lld ms after the press", qPrintable(team),
              static_cast<long long>(sincePress.elapsed()));
        // firstName came from textContent, which also gives hidden text; text comes from
        // innerText, which leaves out what is not rendered. This shows that the name can be seen.
        QVERIFY(text.contains(team));
    }
    // The host's remote in a real browser: the page opened with the code in its fragment taps
    // wrong and right, and the round moves as with the keys; without the fragment the page
    // says how to get the code.
    void theRemoteRulesInChromium() {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP(
                "chromium is not installed (scripts/deps.sh installs it): the remote is not "
                "tried in a browser");
        ProgramHarness program(WithLanguage(ExampleConfig(), 1));
        Round& round = Form1->CurrentRound();
        WebView view(round);
        // The phone's open and next commands go through the form, so they take the same way as in
        // the program. The other hooks stay unset here.
        RemoteControl::Hooks hooks;
        hooks.openButtons = [] { Form1->OpenButtons(); };
        hooks.nextQuestion = [] { Form1->ResetButtonClick(); };
        RemoteControl remote(round, hooks);
        view.SetRemote(&remote);
        QString error;
        QVERIFY2(view.Listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        // A browser does not send the fragment to the server, so the code gets from the address to
        // the page's script without being part of the request.
        const QString page = QStringLiteral("http://127.0.0.1:%1/host#%2")
                                 .arg(view.Port())
                                 .arg(QString::fromLatin1(remote.Code()));

        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        QProcess browser;
        browser.setStandardOutputFile(QProcess::nullDevice());
        browser.setStandardErrorFile(QProcess::nullDevice());
        // The window has the size of a phone held upright, which is also the size of the pictures
        // taken below.
        browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu",
                                 "--disable-dev-shm-usage", "--no-first-run",
                                 "--user-data-dir=" + profile.path(), "--window-size=390,844",
                                 "--remote-debugging-port=0", "--remote-allow-origins=*", page});
        QVERIFY2(browser.waitForStarted(), qPrintable(browser.errorString()));

        std::unique_ptr<DevTools> tools;
        QString session;
        QString text;
        bool busy = false;
        // Runs script in the page (one at a time); its value lands in text.
        const auto run = [&](const QString& script) {
            if (busy) return;
            busy = true;
            tools->Send(
                "Runtime.evaluate", {{"expression", script}, {"returnByValue", true}},
                [&](const QJsonObject& result) {
                    busy = false;
                    text = result["result"].toObject()["value"].toString();
                },
                session);
        };
        const auto pageText = [&] { run(QStringLiteral("document.body.innerText")); };
        // A tap (or a navigation): sent at once, whatever reading is under way.
        const auto tap = [&](const QString& script) {
            tools->Send(
                "Runtime.evaluate", {{"expression", script}}, [](const QJsonObject&) {}, session);
        };
        // With ZEBBO_SCREENSHOTS naming a folder, the phone's page is kept there as PNG at the
        // moments the README shows; otherwise nothing is taken.
        const QString shots = qEnvironmentVariable("ZEBBO_SCREENSHOTS");
        // Starts as true so that, with no folder named, the steps that wait for a picture pass at
        // once.
        bool shotTaken = true;
        const auto shot = [&](const QString& name) {
            if (shots.isEmpty()) return;
            shotTaken = false;
            // The callback runs after shot has returned, so name is captured by copy; the other
            // captures are the test's own locals, which live on.
            tools->Send(
                "Page.captureScreenshot", {{"format", "png"}},
                [&, name](const QJsonObject& result) {
                    QFile file(QDir(shots).filePath(name));
                    if (file.open(QIODevice::WriteOnly))
                        file.write(QByteArray::fromBase64(result["data"].toString().toLatin1()));
                    // Set even when the file could not be opened: a missing picture does not hold
                    // up the scenario.
                    shotTaken = true;
                },
                session);
        };
        const auto teamOf = [](int button) {
            return QString::fromUtf8(ButtonTable[button].teamName);
        };
        // An empty string stands for nobody answering, so it does not match a named team.
        const auto answering = [&round] {
            const Place* p = round.Answering();
            return p ? QString::fromStdString(TeamOf(*p)) : QString();
        };
        Scenario s;
        s.Step("the browser's DevTools port", [&] {
            QFile file(profile.filePath("DevToolsActivePort"));
            if (!file.open(QIODevice::ReadOnly)) return false;
            const QList<QByteArray> lines = file.readAll().split('\n');
            if (lines.size() < 2 || lines[1].isEmpty()) return false;
            tools = std::make_unique<DevTools>(
                QStringLiteral("ws://127.0.0.1:%1%2")
                    .arg(QString::fromLatin1(lines[0]), QString::fromLatin1(lines[1])));
            return true;
        });
        s.Step(
            "DevTools open", [&] { return tools->Open(); },
            [&] {
                tools->Send("Target.getTargets", {}, [&](const QJsonObject& result) {
                    for (const QJsonValue& t : result["targetInfos"].toArray())
                        if (t["type"].toString() == "page")
                            tools->Send("Target.attachToTarget",
                                        {{"targetId", t["targetId"]}, {"flatten", true}},
                                        [&](const QJsonObject& attached) {
                                            session = attached["sessionId"].toString();
                                        });
                });
            });
        s.Step("the page attached", [&] { return !session.isEmpty(); });
        s.Step(
            "the program running and the page showing the question",
            [&] {
                // "Right" shows that the controls are drawn, and the absence of "No remote code"
                // that the page took the code from its fragment.
                pageText();
                return Running() && text.contains("Right") && !text.contains("No remote code");
            },
            [&] {
                // Button 7 is pressed first and so is to rank ahead of button 3, the order the
                // later steps count on.
                program.Machine().PressButton(7 - 1);
                program.Machine().PressButton(3 - 1);
            });
        s.Step(
            "two teams ranked, the first answers, the page shows it",
            [&] {
                pageText();
                return round.Places().size() == 2 && answering() == teamOf(7) &&
                       text.contains(teamOf(7)) && text.contains(teamOf(3));
            },
            [&] { shot(QStringLiteral("remote-phone.png")); });
        // The tap waits for the picture; sent earlier, it could change the page before the first
        // team's turn was captured.
        s.Step(
            "the page kept", [&] { return shotTaken; },
            [&] { tap(QStringLiteral("document.getElementById('wrong').click()")); });
        // Drops the last text of the whole page before the next step reads a single element into
        // the same variable.
        s.Step(
            "wrong on the phone: the second team answers", [&] { return answering() == teamOf(3); },
            [&] { text.clear(); });
        s.Step(
            "the page shows the second team answering",
            [&] {
                // The round has already moved, but the right tap waits until the page shows it: a
                // command names the team the page believes is answering, and one that names the
                // first team would be refused as stale.
                run(QStringLiteral("document.getElementById('answering-team').textContent"));
                return text == teamOf(3);
            },
            [&] { tap(QStringLiteral("document.getElementById('right').click()")); });
        // Looks at the round and not at the page, so it proves that the tap reached the program.
        s.Step("right on the phone: the question is ruled, the second team scores", [&] {
            return round.State() == QuestionState::Ruled && round.RightAnswer() != nullptr &&
                   TeamOf(*round.RightAnswer()) == teamOf(3).toStdString();
        });
        s.Step(
            "the page shows the standings",
            [&] {
                run(QStringLiteral("document.getElementById('standings').innerText"));
                // The second team's one right answer makes its total 1.
                return text.contains(teamOf(3) + QStringLiteral(": 1"));
            },
            [&] { shot(QStringLiteral("remote-phone-right.png")); });
        s.Step(
            "the page kept after the right answer", [&] { return shotTaken; },
            [&] { tap(QStringLiteral("location.href = '/host'")); });
        // The new address has no fragment, so the page is loaded again rather than scrolled, and
        // this time it finds no code. The attached session goes on serving the same tab.
        s.Step("without the code, the page says how to get it", [&] {
            pageText();
            return text.contains("No remote code") && text.contains("New remote code");
        });
        const bool ok = s.Run(90000);
        browser.terminate();
        if (!browser.waitForFinished(10000)) browser.kill();
        QVERIFY2(ok, qPrintable(QStringLiteral("%1; the page read: %2")
                                    .arg(QString::fromStdString(s.FirstFailure()), text)));
    }
};

QTEST_MAIN(BrowserPageTest)
#include "browser_page_test.moc"
