// The host's remote over the web view, against a round of its own, with raw clients: every
// command in every question state, crossing and stale commands, and the hostile requests (no
// code, a wrong one, one in the query, a revoked one, another origin, a rebinding Host, a flood
// of wrong codes) that must leave the round as it was. The read-only endpoints never carry the
// code.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "round/round.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "web/remote_control.h"
#include "web/round_json.h"
#include "web/web_view.h"

using namespace zebbo;

namespace {

// Reached only when a connection is not closed; a wait ends as soon as the server closes it.
constexpr int kWaitMs = 20000;
// Where the bus time starts, in microseconds: a moment is kStart + 1000 * milliseconds, so at 1100
// ms it is 2,100,000.
constexpr std::int64_t kStart = 1'000'000;

// Sends the bytes exactly as given, which an HTTP library would not do with a doubled, missing or
// odd header, and collects the reply until the connection ends. The handlers hold this, so a
// client is kept on the heap and not moved.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    RawClient(quint16 port, const QByteArray& send) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        // A failed connection also counts as closed, so the wait ends early and the empty status
        // fails the comparison that follows.
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // The socket is still connecting here; Qt keeps the bytes and sends them once it is
        // connected.
        socket.write(send);
    }
    // Cuts the code out of the status line: the first 12 bytes of "HTTP/1.1 409 Conflict" are
    // "HTTP/1.1 409", and from the ninth on that is "409".
    QByteArray Status() const { return received.left(12).mid(9); }
    // Expects the blank line that ends the headers to be there, so the tests compare Status first.
    QByteArray Body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
};

// What a command can change, in one line: the question, its state, who answers, the
// scoreboard and every total but those at 0.
QByteArray Summary(const Round& round) {
    // Builds lines such as "q1 ruled board Team 1=1". Two equal lines mean that a command left all
    // these parts alone, which is how the tests show a refusal.
    QByteArray s =
        "q" + QByteArray::number(round.QuestionNumber()) + " " + QuestionStateName(round.State());
    if (const Place* p = round.Answering()) s += " " + QByteArray::fromStdString(TeamOf(*p));
    if (round.ScoreboardShown()) s += " board";
    // Totals below 0 are listed too, as a correction can make them: "Team 4=-3".
    for (const TeamScore& t : round.Totals())
        if (t.total != 0)
            s += " " + QByteArray::fromStdString(t.team) + "=" + QByteArray::number(t.total);
    return s;
}

// Each score event as the record got it, with who gave it ("key" or "remote") at that moment.
struct Recorder : ScoreRecord {
    // Set through the giving hook and read at the moment of the event, so the word in a line is
    // right only if the hook is called before the ruling and again after it.
    bool remote = false;
    std::vector<std::string> lines;
    bool Record(const ScoreEvent& event) override {
        lines.push_back(std::string(RulingWord(event.ruling)) + " " + event.team + " " +
                        (remote ? "remote" : "key"));
        return true;
    }
};

}  // namespace

// Every test talks to a real server on a local port, while time and presses are made by hand. The
// helpers bring the round into a state, build a request from it and send it; Summary then tells
// what became of the round.
class RemoteTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Round> round_;
    std::unique_ptr<RemoteControl> remote_;
    std::unique_ptr<WebView> view_;
    // The test's clock, in milliseconds. It moves only where a test moves it, so no wait runs out
    // by itself and a long one can be skipped without waiting.
    std::int32_t nowMs_ = 1000;
    QStringList notes_;
    Recorder record_;

    quint16 Port() const { return view_->Port(); }

    // Each press comes 100 ms after the one before, so the buttons rank in the order of the calls.
    void Press(int button) {
        nowMs_ += 100;
        // For the first press of a test nowMs_ becomes 1100, so the report carries the times
        // 2,080,000 and 2,100,000, 20 ms apart.
        const std::int64_t at = kStart + 1000 * static_cast<std::int64_t>(nowMs_);
        round_->TakeReport({{button, {at - 20'000, at, 0}}}, ButtonTable, nowMs_);
    }
    // The question in one of the states a row names: closed, open, answering (Team 1, with
    // Team 2 and 3 behind it), second (Team 2 answers after Team 1 was wrong), ruled (Team 1
    // right).
    void Reach(const QByteArray& state) {
        // Counts on the fresh round that init leaves, closed and without presses, so it is called
        // once per test.
        if (state == "closed") return;
        // Opens one millisecond from now: at 1000 ms that is 2,001,000, well before the 2,080,000
        // of the first press, which therefore does not come too early.
        round_->OpenButtons(kStart + 1000 * (nowMs_ + 1), nowMs_);
        if (state == "open") return;
        Press(1);
        Press(2);
        Press(3);
        // At most one of these two applies; "answering" takes neither and stays with Team 1.
        if (state == "second") round_->RuleWrong(nowMs_);
        if (state == "ruled") round_->RuleRight(nowMs_);
    }
    // A command as the page sends it, naming the round as it is now.
    QByteArray Body(const QByteArray& command, const QByteArray& extra = {}) const {
        // Everything here is read at the moment of the call. A body built before the round moves
        // is therefore a stale command afterwards, which is what crossing relies on.
        const Place* p = round_->Answering();
        QJsonObject body{
            {QStringLiteral("command"), QString::fromLatin1(command)},
            {QStringLiteral("question"), round_->QuestionNumber()},
            {QStringLiteral("state"), QString::fromLatin1(QuestionStateName(round_->State()))},
            {QStringLiteral("answering"),
             p ? QJsonValue(QString::fromStdString(TeamOf(*p))) : QJsonValue()},
            {QStringLiteral("scoreboard"), round_->ScoreboardShown()}};
        // An empty extra parses to an empty object and adds nothing. A key that is already in the
        // body is replaced by the one from extra.
        const QJsonObject more = QJsonDocument::fromJson(extra).object();
        for (auto i = more.begin(); i != more.end(); ++i) body.insert(i.key(), i.value());
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    // A POST to path with the page's own Host and Origin unless headers say otherwise (%p: the
    // port, %c: the code now).
    QByteArray Post(
        const QByteArray& body, QByteArray headers = "X-Zebbo-Token: %c\r\n",
        const QByteArray& path = "/host/command",
        const QByteArray& site = "Host: 127.0.0.1:%p\r\nOrigin: http://127.0.0.1:%p\r\n") {
        // Joined first, so the placeholders are filled in both parts. Those in path and body are
        // left as they are; hostile fills its path itself.
        headers = site + headers;
        headers.replace("%p", QByteArray::number(Port()));
        headers.replace("%c", remote_->Code());
        return "POST " + path + " HTTP/1.1\r\n" + headers +
               "Content-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // Waits until the server has closed the connection, so the reply is complete. A timeout gives
    // nullptr, as QVERIFY cannot be used in a function that returns a value; callers check for it
    // before they read the reply.
    std::unique_ptr<RawClient> Send(const QByteArray& request) {
        auto client = std::make_unique<RawClient>(Port(), request);
        if (!QTest::qWaitFor([&] { return client->closed; }, kWaitMs)) return nullptr;
        return client;
    }

  private slots:
    // Qt Test runs this before every test function and every data row, so a row does not see what
    // the one before did to the round, the code or the count of wrong tries.
    void init() {
        // Comes before the objects that may ask for the time, so they never see the real clock.
        SetMillisecondClock([this] { return nowMs_; });
        // Buttons are counted from 1, so entry 0 is left alone. The expected lines below use these
        // names.
        for (int j = 1; j <= kButtonCount; ++j)
            std::snprintf(ButtonTable[j].teamName, kTeamNameSize, "Team %d", j);
        round_ = std::make_unique<Round>();
        QuestionSettings s;
        // Makes a question start closed, waiting to be opened; without it the "closed" rows and
        // the open command could not be tested.
        s.openAfterReading = true;
        round_->SetQuestionSettings(s);
        round_->SetConnected(true);
        round_->Clear(kStart);
        RemoteControl::Hooks hooks;
        // The same moment Reach uses, so a question opened by the phone and one opened by the
        // helper behave alike.
        hooks.openButtons = [this] { round_->OpenButtons(kStart + 1000 * (nowMs_ + 1), nowMs_); };
        hooks.nextQuestion = [this] { round_->NextQuestion(kStart + 1000 * (nowMs_ + 1)); };
        hooks.note = [this](const QString& line) { notes_ << line; };
        hooks.giving = [this](bool remote) { record_.remote = remote; };
        // Assigned in place, not made anew: the address given to the round on the next line stays
        // that of the member.
        record_ = Recorder();
        round_->SetScoreRecord(&record_);
        remote_ = std::make_unique<RemoteControl>(*round_, hooks);
        // Cleared after the remote is made, so the notes counted later come from requests alone.
        notes_.clear();
        view_ = std::make_unique<WebView>(*round_);
        view_->SetRemote(remote_.get());
        QString error;
        QVERIFY2(view_->Listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    }
    // Taken down in the reverse order of init: the view was given a pointer to the remote, and
    // both were given the round. The clock goes last, and must go, because its function holds
    // this.
    void cleanup() {
        view_.reset();
        remote_.reset();
        round_.reset();
        SetMillisecondClock({});
    }

    // Each command in each state of the question, with the current code and the round as the
    // phone saw it: what it does, or 409 and nothing.
    void commands_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QByteArray>("after");  // empty: refused (409), the round untouched
        const QByteArray correct = R"({"team":"Team 4","points":-3})";
        // One row for each state and one field for each command, holding the Summary expected
        // afterwards. A ruling right also shows the scoreboard, so the scores command then hides
        // it: "q1 ruled Team 1=1". Undo of that ruling takes back the point and the board: "q1
        // answering Team 1". Next moves on from every state and keeps the points.
        const struct {
            const char* state;
            const char* open;
            const char* right;
            const char* wrong;
            const char* undo;
            const char* scores;
            const char* next;
            const char* correct;
        } rows[] = {
            {"closed", "q1 open", "", "", "", "q1 closed board", "q2 closed",
             "q1 closed Team 4=-3"},
            {"open", "", "", "", "", "q1 open board", "q2 closed", "q1 open Team 4=-3"},
            {"answering", "", "q1 ruled board Team 1=1", "q1 answering Team 2", "",
             "q1 answering Team 1 board", "q2 closed", "q1 answering Team 1 Team 4=-3"},
            {"second", "", "q1 ruled board Team 2=1", "q1 answering Team 3", "q1 answering Team 1",
             "q1 answering Team 2 board", "q2 closed", "q1 answering Team 2 Team 4=-3"},
            {"ruled", "", "", "", "q1 answering Team 1", "q1 ruled Team 1=1", "q2 closed Team 1=1",
             "q1 ruled board Team 1=1 Team 4=-3"},
        };
        for (const auto& r : rows) {
            // Turns a row's fields into pairs of command and result, so five states and seven
            // commands give 35 tests with names like "ruled, undo".
            const std::pair<const char*, const char*> cells[] = {
                {"open", r.open},     {"right", r.right}, {"wrong", r.wrong},    {"undo", r.undo},
                {"scores", r.scores}, {"next", r.next},   {"correct", r.correct}};
            for (const auto& [command, after] : cells)
                QTest::addRow("%s, %s", r.state, command)
                    << QByteArray(r.state) << QByteArray(command)
                    << (QByteArray(command) == "correct" ? correct : QByteArray())
                    << QByteArray(after);
        }
    }
    void commands() {
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, extra);
        QFETCH(QByteArray, after);
        Reach(state);
        // Taken after Reach, so it holds the state just before the command; a refusal must leave
        // precisely this.
        const QByteArray before = Summary(*round_);
        const auto client = Send(Post(Body(command, extra)));
        QVERIFY(client);
        // 409 says that the request was well formed but does not fit the question's state, such as
        // a ruling while nobody answers.
        if (after.isEmpty()) {
            QCOMPARE(client->Status(), QByteArray("409"));
            QCOMPARE(Summary(*round_), before);
        } else {
            QCOMPARE(client->Status(), QByteArray("200"));
            QCOMPARE(Summary(*round_), after);
        }
        // Holds for done and refused commands alike: the phone gets a message to show in either
        // case.
        QVERIFY(client->Body().contains("\"message\""));
    }

    // Two commands that cross: the host's key and the phone, or two taps given in the same
    // state. The later one is refused with the reason, and the round moved once.
    void crossing_data() {
        // State says where the question stands when both commands are decided on; the phone's
        // second one still describes that moment when it arrives.
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("first");   // by key: the round's method; or "phone:command"
        QTest::addColumn<QByteArray>("second");  // by the phone, named in the state before first
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("wrong twice") << QByteArray("answering") << QByteArray("phone:wrong")
                                     << QByteArray("wrong") << QByteArray("q1 answering Team 2");
        QTest::newRow("key wrong, phone wrong")
            << QByteArray("answering") << QByteArray("wrong") << QByteArray("wrong")
            << QByteArray("q1 answering Team 2");
        QTest::newRow("key right, phone wrong")
            << QByteArray("answering") << QByteArray("right") << QByteArray("wrong")
            << QByteArray("q1 ruled board Team 1=1");
        // The first undo brings Team 1 back. The second still names Team 2 as answering and is
        // refused, so a double tap undoes one ruling.
        QTest::newRow("undo twice") << QByteArray("second") << QByteArray("phone:undo")
                                    << QByteArray("undo") << QByteArray("q1 answering Team 1");
        // The state and the team are the same before and after, so the scoreboard field alone
        // makes the second tap stale. Without it the second would hide the board again.
        QTest::newRow("scores twice") << QByteArray("open") << QByteArray("phone:scores")
                                      << QByteArray("scores") << QByteArray("q1 open board");
        // The second tap names question 1 while the round is at 2, so no question is skipped.
        QTest::newRow("next twice") << QByteArray("ruled") << QByteArray("phone:next")
                                    << QByteArray("next") << QByteArray("q2 closed Team 1=1");
        // Correct is allowed in a closed question, as commands shows; it is refused here because
        // it names the question before.
        QTest::newRow("next, then a correction of the question before")
            << QByteArray("open") << QByteArray("next") << QByteArray("correct")
            << QByteArray("q2 closed");
    }
    void crossing() {
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, after);
        Reach(state);
        // Must be built before the first command is given: it describes the round as the phone
        // last saw it.
        const QByteArray stale =
            Body(second, second == "correct" ? R"({"team":"Team 4","points":2})" : "");
        if (first.startsWith("phone:")) {
            // mid(6) cuts off the six characters of "phone:". This body is made from the round as
            // it stands, so it is accepted.
            const auto client = Send(Post(Body(first.mid(6))));
            QVERIFY(client);
            QCOMPARE(client->Status(), QByteArray("200"));
        } else if (first == "wrong") {
            round_->RuleWrong(nowMs_);
        } else if (first == "right") {
            round_->RuleRight(nowMs_);
        } else if (first == "next") {
            round_->NextQuestion(kStart + 1000 * (nowMs_ + 1));
        }
        // Sent only now, after the first has taken effect. The command by itself may suit the new
        // state, as a second wrong does with Team 2 answering, yet it has to be refused.
        const auto client = Send(Post(stale));
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("409"));
        QVERIFY(client->Body().contains("not done"));
        QCOMPARE(Summary(*round_), after);
    }

    // Requests that must not change the round, a right command in the answering state each:
    // the status, and never a CORS header.
    void hostile_data() {
        QTest::addColumn<QByteArray>("request");  // empty: the POST below with these headers
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("site");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("status");
        // What the control page itself would send: Host and Origin both name the address it was
        // loaded from.
        const QByteArray own = "Host: 127.0.0.1:%p\r\nOrigin: http://127.0.0.1:%p\r\n";
        const QByteArray command = "/host/command";
        // The one row that succeeds. It shows that the request is otherwise right, so each row
        // below is refused for the one thing it changes.
        QTest::newRow("the code") << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n") << own
                                  << command << QByteArray("200");
        // A missing code gives 401, one that is present but does not match 403.
        QTest::newRow("no code") << QByteArray() << QByteArray() << own << command
                                 << QByteArray("401");
        QTest::newRow("a wrong code")
            << QByteArray() << QByteArray("X-Zebbo-Token: 0123456789abcdef0123456789abcdef\r\n")
            << own << command << QByteArray("403");
        // The header is there, so this counts as a wrong code and not as none.
        QTest::newRow("an empty code") << QByteArray() << QByteArray("X-Zebbo-Token: \r\n") << own
                                       << command << QByteArray("403");
        // Both copies are right, and the request is still refused: a doubled header leaves open
        // which one counts.
        QTest::newRow("two codes")
            << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\nX-Zebbo-Token: %c\r\n") << own
            << command << QByteArray("400");
        QTest::newRow("the code in the query")
            << QByteArray() << QByteArray() << own << QByteArray("/host/command?token=%c")
            << QByteArray("400");
        // The right header does not make up for a code in the address, where it could end up in
        // histories and logs.
        QTest::newRow("the code in the query and the header")
            << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n") << own
            << QByteArray("/host/command?token=%c") << QByteArray("400");
        // Here and in the Bearer row the code is right but in another header; the answer is 401,
        // the same as without a code.
        QTest::newRow("the code as a cookie") << QByteArray() << QByteArray("Cookie: token=%c\r\n")
                                              << own << command << QByteArray("401");
        QTest::newRow("the code as Bearer")
            << QByteArray() << QByteArray("Authorization: Bearer %c\r\n") << own << command
            << QByteArray("401");
        // The Host and the code are right, so only the comparison of Origin with the page's own
        // address can refuse this.
        QTest::newRow("another site's page")
            << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n")
            << QByteArray("Host: 127.0.0.1:%p\r\nOrigin: http://attacker.example\r\n") << command
            << QByteArray("403");
        QTest::newRow("no Origin")
            << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n")
            << QByteArray("Host: 127.0.0.1:%p\r\n") << command << QByteArray("403");
        // Browsers send the word null for pages without an origin of their own, such as sandboxed
        // frames; it is refused like a foreign one.
        QTest::newRow("Origin null")
            << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n")
            << QByteArray("Host: 127.0.0.1:%p\r\nOrigin: null\r\n") << command << QByteArray("403");
        QTest::newRow("another name of this machine as Origin")
            << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n")
            << QByteArray("Host: 127.0.0.1:%p\r\nOrigin: http://localhost:%p\r\n") << command
            << QByteArray("403");
        // Host and Origin agree with each other here, so comparing the two would let it pass; the
        // Host is refused for itself, with 400 and not 403.
        QTest::newRow("a rebinding Host")
            << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n")
            << QByteArray("Host: attacker.example:%p\r\nOrigin: http://attacker.example:%p\r\n")
            << command << QByteArray("400");
        QTest::newRow("GET") << QByteArray("GET /host/command HTTP/1.1\r\n" + own +
                                           "X-Zebbo-Token: %c\r\n\r\n")
                             << QByteArray() << QByteArray() << QByteArray() << QByteArray("405");
        // The question a browser asks before a foreign page may send a custom header. Refused, and
        // without a CORS header, it keeps the browser from sending the command at all.
        QTest::newRow("a preflight")
            << QByteArray("OPTIONS /host/command HTTP/1.1\r\n" + own +
                          "Access-Control-Request-Method: POST\r\n"
                          "Access-Control-Request-Headers: x-zebbo-token\r\n\r\n")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("405");
        // Only the command path takes a body; a POST to a read-only path gets 413 even with the
        // right code.
        QTest::newRow("POST elsewhere") << QByteArray() << QByteArray("X-Zebbo-Token: %c\r\n")
                                        << own << QByteArray("/round.json") << QByteArray("413");
        QTest::newRow("a body in parts")
            << QByteArray("POST /host/command HTTP/1.1\r\n" + own +
                          "X-Zebbo-Token: %c\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("413");
        // Content-Length matches the 1025 spaces that follow, so it is the size that is refused
        // and not a wrong length.
        QTest::newRow("a large body")
            << QByteArray("POST /host/command HTTP/1.1\r\n" + own +
                          "X-Zebbo-Token: %c\r\nContent-Length: 1025\r\n\r\n" +
                          QByteArray(1025, ' '))
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("413");
        QTest::newRow("no length")
            << QByteArray("POST /host/command HTTP/1.1\r\n" + own + "X-Zebbo-Token: %c\r\n\r\n")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("400");
        // The length of 5 is that of the word right, so the body arrives whole and fails as JSON.
        QTest::newRow("not JSON") << QByteArray(
                                         "POST /host/command HTTP/1.1\r\n" + own +
                                         "X-Zebbo-Token: %c\r\nContent-Length: 5\r\n\r\nright")
                                  << QByteArray() << QByteArray() << QByteArray()
                                  << QByteArray("400");
        // The 19 bytes are valid JSON with a known command, but without the question and state
        // there is nothing to compare with the round, so it cannot be told from a stale one.
        QTest::newRow("no question")
            << QByteArray("POST /host/command HTTP/1.1\r\n" + own +
                          "X-Zebbo-Token: %c\r\nContent-Length: 19\r\n\r\n{\"command\":\"right\"}")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("400");
    }
    void hostile() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, site);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, status);
        Reach("answering");
        const QByteArray before = Summary(*round_);
        // Most rows change only headers, site or path and get their body here, after Reach, so
        // that it is not stale. The rows with a request of their own bring everything.
        if (request.isEmpty()) {
            // Post fills only the headers, so a code in the path is put in first.
            path.replace("%c", remote_->Code());
            request = Post(Body("right"), headers, path, site);
        }
        // For the rows that bring a whole request; their port and code are known only now that the
        // server runs.
        request.replace("%p", QByteArray::number(Port()));
        request.replace("%c", remote_->Code());
        const auto client = Send(request);
        QVERIFY(client);
        QCOMPARE(client->Status(), status);
        QCOMPARE(Summary(*round_),
                 status == "200" ? QByteArray("q1 ruled board Team 1=1") : before);
        // Such a header would allow pages of other origins to read the reply, so it must be
        // missing from the accepted one too.
        QVERIFY(!client->received.contains("Access-Control"));
        for (const QString& note : notes_)
            QVERIFY(!note.contains(QString::fromLatin1(remote_->Code())));
    }

    // The phone's rulings are recorded as the phone's, the keys' between them as the keys'.
    void recordedAsRemote() {
        // Team 1 is ruled wrong by phone, Team 2 right by key, and that last ruling is undone by
        // phone, which gives the three lines compared at the end.
        Reach("answering");
        auto client = Send(Post(Body("wrong")));
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("200"));
        // Goes straight to the round, as a key does, between two commands by phone. It comes out
        // as "key" only if the remote marker was taken back after the first.
        round_->RuleRight(nowMs_);
        client = Send(Post(Body("undo")));
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("200"));
        QCOMPARE(record_.lines, (std::vector<std::string>{"wrong Team 1 remote", "right Team 2 key",
                                                          "undo Team 2 remote"}));
    }

    // A new code revokes the old one at once; the new one works.
    void revoked() {
        Reach("answering");
        const QByteArray old = remote_->Code();
        remote_->NewCode();
        QVERIFY(remote_->Code() != old);
        QCOMPARE(remote_->Code().size(), 32);
        // Post writes the new code, which is then swapped for the old one, so the request differs
        // from a valid one in the code alone.
        QByteArray stale = Post(Body("wrong"));
        stale.replace(remote_->Code(), old);
        auto client = Send(stale);
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("403"));
        QCOMPARE(Summary(*round_), QByteArray("q1 answering Team 1"));
        // The same command passes with the new code, so the 403 before was due to the code and not
        // to the command.
        client = Send(Post(Body("wrong")));
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("200"));
    }

    // A flood of wrong codes: a few tries, then a wait that grows; the right code waits too
    // from that peer until the wait is over. Each compared try is noted once; the code never.
    void flood() {
        Reach("answering");
        QByteArray wrong = Post(Body("right"));
        // The round does not move during the flood, so this request stays current and only its
        // code can be at fault.
        wrong.replace(remote_->Code(), "ffffffffffffffffffffffffffffffff");
        int refused = 0, slowed = 0;
        for (int i = 0; i < 30; ++i) {
            // The clock stands still in this loop, so a wait once begun does not end within it and
            // the counts are exact.
            const auto client = Send(wrong);
            QVERIFY(client);
            if (client->Status() == "403") ++refused;
            if (client->Status() == "429") ++slowed;
        }
        // The first kFreeTries are compared and get 403; the rest of the 30 get 429.
        QCOMPARE(refused, RemoteControl::kFreeTries);
        QCOMPARE(slowed, 30 - RemoteControl::kFreeTries);
        // Tries answered with 429 are not noted, so a flood cannot fill the notes.
        QCOMPARE(notes_.filter(QStringLiteral("wrong code")).size(), RemoteControl::kFreeTries);
        for (const QString& note : notes_)
            QVERIFY(!note.contains(QString::fromLatin1(remote_->Code())));
        // The wait is checked before the code, so a lucky guess during it is not revealed either.
        auto client = Send(Post(Body("right")));
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("429"));
        QCOMPARE(Summary(*round_), QByteArray("q1 answering Team 1"));
        // One millisecond past the first wait is enough, although many tries came during it: those
        // did not make it longer.
        nowMs_ += RemoteControl::kFirstWaitMs + 1;
        client = Send(Post(Body("right")));
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("200"));
    }

    // The read-only endpoints, the page included, never carry the code.
    void readOnlyCarriesNoCode() {
        Reach("answering");
        // Covers the room's page and the control page with their scripts and style, the JSON, and
        // an address with a query. None of the requests carries a code, so finding it in a reply
        // would mean the server gave it away.
        for (const QByteArray path :
             {"/", "/round.json", "/page.js", "/host", "/host.js", "/host.css", "/?overlay=1"}) {
            const auto client = Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QVERIFY(client);
            QCOMPARE(client->Status(), QByteArray("200"));
            QVERIFY2(!client->received.contains(remote_->Code()), path.constData());
        }
    }

    // Off unless asked for: without a remote there is no control page, and a POST is refused
    // as before.
    void off() {
        // The remote itself lives on, as Post still takes the code from it; only the view no
        // longer knows it.
        view_->SetRemote(nullptr);
        Reach("answering");
        auto client = Send(Post(Body("right")));
        QVERIFY(client);
        // The same answer as for a POST to any path that takes no commands, even though the code
        // is right.
        QCOMPARE(client->Status(), QByteArray("413"));
        client = Send("GET /host HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(client);
        QCOMPARE(client->Status(), QByteArray("404"));
        QCOMPARE(Summary(*round_), QByteArray("q1 answering Team 1"));
    }

    void sameCode_data() {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<bool>("same");
        // A reference of 32 characters against one changed at either end, one too short, one too
        // long and none: a comparison that stops early or looks only at the shared length would
        // pass one of the wrong ones.
        QTest::newRow("equal") << QByteArray("0123456789abcdef0123456789abcdef") << true;
        QTest::newRow("last differs") << QByteArray("0123456789abcdef0123456789abcdee") << false;
        QTest::newRow("first differs") << QByteArray("1123456789abcdef0123456789abcdef") << false;
        QTest::newRow("shorter") << QByteArray("0123456789abcdef0123456789abcde") << false;
        QTest::newRow("longer") << QByteArray("0123456789abcdef0123456789abcdef0") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void sameCode() {
        QFETCH(QByteArray, given);
        QFETCH(bool, same);
        QCOMPARE(SameCode("0123456789abcdef0123456789abcdef", given), same);
    }
};

QTEST_MAIN(RemoteTest)
#include "remote_test.moc"
