/*
 * Decides whether a remote request may act on the round, and carries out its command. Admit checks
 * the code and keeps a count of wrong codes for each peer address; Execute then checks the JSON
 * body against the round as it stands, and only on a match calls the round's methods or the hooks.
 * Execute does not look at the code itself, so the caller must have had a 200 from Admit first.
 * Both take the time as a millisecond count that may wrap, which is why times are compared through
 * Since and not directly.
 */
#include "web/remote_control.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <array>

#include "round/question_settings.h"
#include "state/program_state.h"
#include "web/round_json.h"

namespace zebbo {
namespace {

// Milliseconds from then to now on the program's clock, which wraps.
std::int32_t Since(std::int32_t then, std::int32_t now) {
    // Subtracting unsigned keeps the wrap defined: from 2147483647 to -2147483648 gives 1. The
    // result is negative when now lies before then, which holds while the two are less than about
    // 24 days apart.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                     static_cast<std::uint32_t>(then));
}

RemoteControl::Answer Refuse(int status, const QString& message) {
    return {status, message};
}

// A JSON number that is a whole number in range, or nothing.
bool WholeNumber(const QJsonValue& value, std::int64_t low, std::int64_t high, std::int64_t* out) {
    if (!value.isDouble()) return false;
    const double d = value.toDouble();
    // The range comes before the cast below, since converting a double that does not fit the
    // integer type is undefined. A missing value or a number in quotes was already refused by
    // isDouble.
    if (d < static_cast<double>(low) || d > static_cast<double>(high)) return false;
    const auto whole = static_cast<std::int64_t>(d);
    // A fraction does not survive the round trip: 2.5 becomes 2 and is refused, while 3.0 passes
    // as 3.
    if (static_cast<double>(whole) != d) return false;
    *out = whole;
    return true;
}

}  // namespace

bool SameCode(const QByteArray& expected, const QByteArray& given) {
    // Every byte of the expected code is looked at whatever the given one holds.
    unsigned difference = expected.size() == given.size() ? 0U : 1U;
    // Differences are gathered without leaving the loop early, so the time does not tell how many
    // leading characters were right. A shorter given code is read as zero bytes past its end, and
    // the length test above has already marked it as different.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(expected[i] ^ g);
    }
    return difference == 0;
}

RemoteControl::RemoteControl(Round& round, Hooks hooks) : round_(round), hooks_(std::move(hooks)) {
    MakeCode();
    if (hooks_.note) hooks_.note(QStringLiteral("remote: on; its code is on the host's screen"));
}

void RemoteControl::NewCode() {
    // The code is replaced before the hooks run, so a codeChanged handler that calls Code() gets
    // the new one.
    MakeCode();
    if (hooks_.note) hooks_.note(QStringLiteral("remote: a new code; the one before is refused"));
    if (hooks_.codeChanged) hooks_.codeChanged();
}

void RemoteControl::MakeCode() {
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    // Four 32-bit numbers are 16 bytes, which toHex writes as 32 digits. The byte array copies
    // them, so the local numbers can be zeroed afterwards.
    code_ = QByteArray(reinterpret_cast<const char*>(bits.data()), sizeof bits).toHex();
    bits.fill(0);
    // The counts of wrong tries belong to the old code; with a new one, every peer starts again
    // without a wait.
    peers_.clear();
}

RemoteControl::Answer RemoteControl::Admit(const QByteArray& code, int codes,
                                           const QHostAddress& peer, std::int32_t nowMs) {
    if (codes == 0)
        return Refuse(401, QStringLiteral("no remote code: scan the code on the host's screen"));
    if (codes > 1) return Refuse(400, QStringLiteral("one remote code, not several"));
    // The key is the address alone, so connections from one address share a single count.
    const QByteArray who = peer.toString().toLatin1();
    auto found = peers_.find(who);
    // Stands before the comparison, so during a wait even the right code gets 429. Such a request
    // neither raises the count nor lengthens the wait.
    if (found != peers_.end() && found->second.wrong >= kFreeTries &&
        Since(nowMs, found->second.waitUntilMs) > 0)
        return Refuse(429, QStringLiteral("too many wrong codes: wait and try again"));
    if (SameCode(code_, code)) {
        if (found != peers_.end()) peers_.erase(found);
        return {200, QString()};
    }
    if (found == peers_.end()) {
        if (peers_.size() >= kMaxPeers) {
            const auto oldest = std::min_element(
                peers_.begin(), peers_.end(), [nowMs](const auto& a, const auto& b) {
                    // The greater age counts as "less", so min_element yields the peer whose last
                    // wrong code is longest ago. Ages are compared, not the raw times, because the
                    // clock may have wrapped between two entries.
                    return Since(a.second.lastMs, nowMs) > Since(b.second.lastMs, nowMs);
                });
            peers_.erase(oldest);
        }
        found = peers_.emplace(who, Peer{}).first;
    }
    Peer& p = found->second;
    ++p.wrong;
    p.lastMs = nowMs;
    std::int32_t waitMs = 0;
    if (p.wrong >= kFreeTries) {
        // The fifth wrong code waits 1000 ms, the sixth 2000, the tenth 32000; the eleventh would
        // give 64000 and is cut to 60000. The limit of 6 also keeps the shift from overflowing as
        // the count grows.
        const int doublings = std::min(p.wrong - kFreeTries, 6);
        waitMs = std::min(kLongestWaitMs, kFirstWaitMs << doublings);
        p.waitUntilMs = static_cast<std::int32_t>(static_cast<std::uint32_t>(nowMs) +
                                                  static_cast<std::uint32_t>(waitMs));
    }
    if (hooks_.note)
        hooks_.note(waitMs == 0 ? QStringLiteral("remote: a wrong code from %1 (%2)")
                                      .arg(QString::fromLatin1(who))
                                      .arg(p.wrong)
                                : QStringLiteral("remote: a wrong code from %1 (%2); it waits %3 s")
                                      .arg(QString::fromLatin1(who))
                                      .arg(p.wrong)
                                      .arg(waitMs / 1000));
    return Refuse(403, QStringLiteral("this remote code is not the current one: scan the code "
                                      "on the host's screen again"));
}

RemoteControl::Answer RemoteControl::Execute(const QByteArray& body, std::int32_t nowMs) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Refuse(400, QStringLiteral("not a command"));
    const QJsonObject c = document.object();
    const QString command = c.value(QStringLiteral("command")).toString();
    std::int64_t question = 0;
    // Checked for type as well as presence, because toString and toBool would quietly turn a
    // missing field into an empty text or false, which could match the round by accident. A null
    // "answering" is allowed and means that nobody answers.
    if (!WholeNumber(c.value(QStringLiteral("question")), 0, 1'000'000'000, &question) ||
        !c.value(QStringLiteral("state")).isString() ||
        !c.value(QStringLiteral("scoreboard")).isBool() ||
        !(c.value(QStringLiteral("answering")).isString() ||
          c.value(QStringLiteral("answering")).isNull()))
        return Refuse(400, QStringLiteral("a command names the question and its state"));
    static const QStringList kCommands = {QStringLiteral("open"),   QStringLiteral("right"),
                                          QStringLiteral("wrong"),  QStringLiteral("undo"),
                                          QStringLiteral("scores"), QStringLiteral("next"),
                                          QStringLiteral("correct")};
    if (!kCommands.contains(command)) return Refuse(400, QStringLiteral("no such command"));
    // Tied to scope so that giving(false) follows on every return below, refusals included;
    // otherwise later changes made by the host would still count as remote.
    struct Giving {
        const std::function<void(bool)>& giving;
        explicit Giving(const std::function<void(bool)>& g) : giving(g) {
            if (giving) giving(true);
        }
        ~Giving() {
            if (giving) giving(false);
        }
    } given(hooks_.giving);

    // The round as the phone saw it, and as it is now.
    const Place* answering = round_.Answering();
    const QString answeringNow =
        answering != nullptr ? QString::fromStdString(TeamOf(*answering)) : QString();
    if (question != round_.QuestionNumber())
        return Refuse(409, QStringLiteral("not done: question %1 is on now, not %2")
                               .arg(round_.QuestionNumber())
                               .arg(question));
    // A null "answering" reads as an empty text here, which equals answeringNow when nobody
    // answers. All of this is compared before the first change, so a command sent twice is refused
    // if the first one altered any of these fields.
    if (c.value(QStringLiteral("state")).toString() !=
            QString::fromLatin1(QuestionStateName(round_.State())) ||
        c.value(QStringLiteral("answering")).toString() != answeringNow ||
        c.value(QStringLiteral("scoreboard")).toBool() != round_.ScoreboardShown())
        return Refuse(409, QStringLiteral("not done: the question changed meanwhile; look again"));

    if (command == QStringLiteral("open")) {
        if (round_.State() != QuestionState::Closed || !hooks_.openButtons)
            return Refuse(409, QStringLiteral("not done: the buttons are not closed"));
        hooks_.openButtons();
    } else if (command == QStringLiteral("right")) {
        if (!round_.RuleRight(nowMs))
            return Refuse(409, QStringLiteral("not done: nobody answers"));
    } else if (command == QStringLiteral("wrong")) {
        if (!round_.RuleWrong(nowMs))
            return Refuse(409, QStringLiteral("not done: nobody answers"));
    } else if (command == QStringLiteral("undo")) {
        if (!round_.UndoRuling(nowMs))
            return Refuse(409, QStringLiteral("not done: no ruling to take back"));
    } else if (command == QStringLiteral("scores")) {
        round_.ToggleScoreboard();
    } else if (command == QStringLiteral("next")) {
        if (!hooks_.nextQuestion) return Refuse(409, QStringLiteral("not done"));
        hooks_.nextQuestion();
    } else {
        // This branch is "correct" only because the list above let no other name through: a
        // command added to kCommands needs its own branch before this one. The limit on the team's
        // name counts UTF-8 bytes, not characters.
        std::int64_t points = 0;
        const QString team = c.value(QStringLiteral("team")).toString();
        if (team.isEmpty() || team.toUtf8().size() > kMaxTeamBytes ||
            !WholeNumber(c.value(QStringLiteral("points")), -kMaxPoints, kMaxPoints, &points) ||
            points == 0)
            return Refuse(400, QStringLiteral("a correction names a team and the points"));
        // A team of the night or of the buttons, as the host's dialog offers them.
        bool known = false;
        for (const TeamScore& score : round_.Totals())
            known = known || score.team == team.toStdString();
        // The buttons are numbered from 1, and the loop is skipped when the totals already hold
        // the team. It lets a team that has no score yet be corrected too.
        for (int j = 1; j <= kButtonCount && !known; ++j)
            known = TeamOf(ButtonTable[j], j) == team.toStdString();
        if (!known) return Refuse(400, QStringLiteral("no such team"));
        if (!round_.CorrectScore(team.toStdString(), static_cast<std::int32_t>(points)))
            return Refuse(409, QStringLiteral("not done"));
    }
    return {200, QStringLiteral("done")};
}

}  // namespace zebbo
