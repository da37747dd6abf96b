/*
 * Turns a round into the JSON that the web view serves, in two steps. RoundState describes what
 * stands still between events: it asks for one ScreenModel, reads the places, early presses and
 * bus from the round itself, and nests the model whole under "screen". RoundJson then takes such
 * an object, adds the two values that depend on the current time, and serializes it. The split
 * lets WebView compare two states for equality and send only on a change. Nothing is kept here
 * between calls.
 */
#include "web/round_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>

#include "round/room_texts.h"
#include "round/screen_model.h"
#include "state/bus_state.h"
#include "state/program_state.h"

namespace zebbo {
namespace {

// The length is passed along, so the text does not end at a zero byte. Bytes that are not valid
// UTF-8 come out as replacement characters.
QString Text(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A time on the program's microsecond clock; null where it is not known.
QJsonValue Micros(std::int64_t us) {
    // Tested before the conversion: otherwise the marker for an unknown time would go out as if it
    // were a real one.
    if (us == kTimeUnknown) return QJsonValue::Null;
    return static_cast<double>(us);  // exact below 2^53 µs (285 years)
}

const char* BusName(std::int32_t state) {
    // The state is a plain integer, not an enum class, so a value without a case here compiles
    // silently and reaches the page as "unknown".
    switch (state) {
        case kBusWorking:
            return "working";
        case kBusNotAnswering:
            return "not-answering";
        case kBusShorted:
            return "shorted";
        case kBusAdapterLost:
            return "adapter-lost";
        case kBusNoisy:
            return "noisy";
        default:
            return "unknown";
    }
}

QJsonArray Texts(const std::vector<std::string>& list) {
    QJsonArray out;
    for (const std::string& item : list) out.append(Text(item));
    return out;
}

const char* StageName(ScreenModel::Stage stage) {
    switch (stage) {
        case ScreenModel::Stage::Rest:
            return "rest";
        case ScreenModel::Stage::Ranking:
            return "ranking";
        case ScreenModel::Stage::Scores:
            return "scores";
        case ScreenModel::Stage::RollCall:
            return "roll-call";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a stage added later.
    return "rest";
}

// The screen model as the page renders it: every word and mark the room sees.
QJsonObject ScreenObject(const ScreenModel& m) {
    QJsonArray rows;
    for (const ScreenRow& r : m.rows) {
        QJsonArray buttons;
        for (const int b : r.buttons) buttons.append(b);
        rows.append(QJsonObject{
            {QStringLiteral("place"), r.place},
            {QStringLiteral("team"), Text(r.team)},
            {QStringLiteral("name"), Text(r.name)},
            {QStringLiteral("buttons"), buttons},
            {QStringLiteral("time"), Text(r.time)},
            {QStringLiteral("sinceFirstMs"), r.sinceFirstMs},
            {QStringLiteral("tie"), r.tie},
            {QStringLiteral("wrong"), r.wrong},
            {QStringLiteral("answering"), r.answering},
            {QStringLiteral("right"), r.right},
        });
    }
    QJsonArray scores;
    for (const ScreenScore& sc : m.scores)
        scores.append(QJsonObject{{QStringLiteral("team"), Text(sc.team)},
                                  {QStringLiteral("total"), sc.total},
                                  {QStringLiteral("leader"), sc.leader},
                                  {QStringLiteral("roundPoints"), sc.roundPoints},
                                  {QStringLiteral("joker"), sc.joker}});
    // "clock" is not among these keys: RoundJson inserts it, because it changes with time alone.
    return QJsonObject{
        {QStringLiteral("stage"), QString::fromLatin1(StageName(m.stage))},
        {QStringLiteral("question"), Text(m.questionText)},
        {QStringLiteral("headline"), Text(m.headlineText)},
        {QStringLiteral("answering"), Text(m.answeringTeam)},
        {QStringLiteral("rest"), Text(m.restText)},
        {QStringLiteral("ready"), m.ready},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("notices"), Texts(m.notices)},
        {QStringLiteral("scoresTitle"), Text(m.scoresTitle)},
        {QStringLiteral("scores"), scores},
        {QStringLiteral("round"), m.round},
        {QStringLiteral("roundName"), Text(m.roundName)},
        {QStringLiteral("roundHeading"), Text(m.roundHeading)},
        {QStringLiteral("totalHeading"), Text(m.totalHeading)},
        {QStringLiteral("joker"), Text(m.jokerText)},
        {QStringLiteral("fault"), Text(m.faultText)},
        {QStringLiteral("rollCallHeading"), Text(m.rollCallHeading)},
        {QStringLiteral("rollCallLines"), Texts(m.rollCallLines)},
    };
}

}  // namespace

QJsonObject RoundState(const Round& round, std::int32_t language) {
    // The clock's time left is added as it is sent (RoundJson); everything else comes from the
    // one model every screen renders.
    const ScreenModel m = DescribeScreen(round, ButtonTable, language, 0);
    const AudienceTexts& t = AudienceTextsFor(language);
    QJsonArray places;
    for (const Place& p : round.Places()) {
        // Each end of the window goes through Micros by itself, so one can be null while the other
        // is a number.
        QJsonObject window{{QStringLiteral("notSeenSinceUs"), Micros(p.window.notSeenSince)},
                           {QStringLiteral("foundAtUs"), Micros(p.window.foundAt)}};
        // Rows are matched by team, not by button or place. Two places of one team find the same
        // row and so get the same "teamPlace" and the same "tie".
        const auto row = std::find_if(m.rows.begin(), m.rows.end(),
                                      [&p](const ScreenRow& r) { return r.team == TeamOf(p); });
        // Guards both uses of row below, which may be the end iterator. A false start counts as
        // not on a row even when its team has one through another press.
        const bool onRow = !p.falseStart && row != m.rows.end();
        // For a false start "place", "teamPlace" and "sinceFirstMs" are null and "time" is an
        // empty string, while "hostPlace", "hostTime" and "rankedAtMs" are still filled from the
        // place.
        places.append(QJsonObject{
            {QStringLiteral("place"), p.falseStart ? QJsonValue::Null : QJsonValue(p.roomPlace)},
            {QStringLiteral("hostPlace"), p.place},
            {QStringLiteral("teamPlace"), onRow ? QJsonValue(row->place) : QJsonValue::Null},
            {QStringLiteral("button"), p.button},
            {QStringLiteral("team"), Text(p.team)},
            {QStringLiteral("sinceFirstMs"),
             p.falseStart ? QJsonValue::Null : QJsonValue(p.sinceFirstPressMs)},
            {QStringLiteral("time"),
             p.falseStart ? QString() : Text(RoomTime(p.sinceFirstPressMs, language))},
            {QStringLiteral("hostTime"), Text(p.shown)},
            {QStringLiteral("rankedAtMs"), p.rankedAtMs},
            {QStringLiteral("window"), window},
            {QStringLiteral("falseStart"), p.falseStart},
            {QStringLiteral("tie"), onRow && row->tie},
            {QStringLiteral("teamRepeat"), p.teamRepeat},
            {QStringLiteral("answeredWrong"), round.LockedOut(TeamOf(p))},
        });
    }
    QJsonArray early;
    for (const EarlyPress& e : round.EarlyPresses())
        early.append(QJsonObject{{QStringLiteral("button"), e.button},
                                 {QStringLiteral("team"), Text(e.team)},
                                 {QStringLiteral("atMs"), e.atMs}});
    // May be null. The lookup below then passes an empty name to the lambda, which makes "right"
    // null.
    const Place* right = round.RightAnswer();
    // No team is null here, not an empty string. ScreenObject differs: the same answeringTeam goes
    // out there as "" when it is empty.
    const auto team = [](const std::string& name) {
        return name.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(name));
    };
    QJsonObject question{
        {QStringLiteral("number"), m.question},
        {QStringLiteral("state"), QString::fromLatin1(QuestionStateName(round.State()))},
        {QStringLiteral("answering"), team(m.answeringTeam)},
        {QStringLiteral("right"), team(right ? TeamOf(*right) : std::string())},
        {QStringLiteral("early"), early},
        {QStringLiteral("answerSeconds"), round.QuestionSetup().answerSeconds},
        {QStringLiteral("clockRuns"), m.clockRuns},
        {QStringLiteral("scoreboard"), m.scoreboard},
    };
    QJsonArray scores;
    for (const ScreenScore& sc : m.scores)
        scores.append(QJsonObject{{QStringLiteral("team"), Text(sc.team)},
                                  {QStringLiteral("total"), sc.total}});
    QJsonObject busObject{
        {QStringLiteral("state"), QString::fromLatin1(BusName(round.BusState()))},
        {QStringLiteral("connected"), round.Connected()},
        {QStringLiteral("ready"), m.ready},
        {QStringLiteral("fault"), m.fault},
    };
    QJsonArray falseStarts = Texts(m.falseStartTeams);
    // The audience window's words, in the program's language.
    QJsonObject words{
        {QStringLiteral("status"), Text(m.restText)},
        {QStringLiteral("fault"), Text(m.faultText)},
        {QStringLiteral("question"), Text(m.headlineText)},
        {QStringLiteral("tie"), QString::fromUtf8(t.tie)},
        {QStringLiteral("falseStart"), QString::fromUtf8(t.falseStart)},
        {QStringLiteral("scores"), Text(m.scoresTitle)},
    };
    // "round" at this level carries m.question, the same number as question.number. The model's
    // own round number goes out only as screen.round.
    return QJsonObject{
        {QStringLiteral("round"), m.question},
        {QStringLiteral("language"), language == 0 ? QStringLiteral("nl") : QStringLiteral("en")},
        {QStringLiteral("first"), team(m.rows.empty() ? std::string() : m.rows.front().team)},
        {QStringLiteral("places"), places},
        {QStringLiteral("falseStarts"), falseStarts},
        {QStringLiteral("bus"), busObject},
        {QStringLiteral("question"), question},
        {QStringLiteral("scores"), scores},
        {QStringLiteral("words"), words},
        {QStringLiteral("screen"), ScreenObject(m)},
    };
}

const char* QuestionStateName(QuestionState state) {
    switch (state) {
        case QuestionState::Closed:
            return "closed";
        case QuestionState::Open:
            return "open";
        case QuestionState::Answering:
            return "answering";
        case QuestionState::Ruled:
            return "ruled";
    }
    // Only for a value outside the enumerators, as in StageName.
    return "open";
}

QByteArray RoundJson(const Round& round, const QJsonObject& state, std::int32_t nowMs) {
    // Works on a copy, so the caller's state stays free of clock values and can still be compared.
    // Keys the caller added, such as WebView's "seq", pass through.
    QJsonObject out = state;
    // toObject gives a separate object, so the change takes effect only once it is inserted again
    // below. The screen object is handled the same way.
    QJsonObject question = out.value(QStringLiteral("question")).toObject();
    question.insert(QStringLiteral("clockLeftMs"),
                    round.ClockRuns() ? QJsonValue(round.ClockLeftMs(nowMs)) : QJsonValue::Null);
    out.insert(QStringLiteral("question"), question);
    // The clock's text beside the team that answers, as the room's window shows it.
    QJsonObject screen = out.value(QStringLiteral("screen")).toObject();
    // Whole seconds, rounded up: 4001 ms gives 5000 / 1000 = 5, 4000 ms gives 4999 / 1000 = 4, and
    // 1 ms still gives 1. So "0" appears only when no time is left. It uses the same nowMs as
    // clockLeftMs, which keeps the two in step, and both are null while the clock does not run.
    screen.insert(QStringLiteral("clock"),
                  round.ClockRuns()
                      ? QJsonValue(QString::number((round.ClockLeftMs(nowMs) + 999) / 1000))
                      : QJsonValue::Null);
    out.insert(QStringLiteral("screen"), screen);
    // QJsonObject keeps its keys sorted, so the order in the output is by name and not the order
    // of the inserts.
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

}  // namespace zebbo
