#include "web/round_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <string>

#include "night/audience_texts.h"
#include "state/bus_state.h"
#include "state/program_state.h"

namespace zebbo {
namespace {

QString Text(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A time on the program's microsecond clock; null where it is not known.
QJsonValue Micros(std::int64_t us) {
    if (us == kTimeUnknown) return QJsonValue::Null;
    return static_cast<double>(us);  // exact below 2^53 µs (285 years)
}

const char* StateName(QuestionState state) {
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
    return "open";
}

const char* BusName(std::int32_t state) {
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

// The question's line over the ranking, worded as the audience window words it.
QString QuestionLine(const Round& round, const AudienceTexts& t) {
    QString line;
    const auto named = [](const char* format, const Place& p) {
        return QString::fromUtf8(format).replace(QStringLiteral("%s"), Text(p.team));
    };
    const Place* answering = round.Answering();
    switch (round.State()) {
        case QuestionState::Closed:
            line = QString::fromUtf8(t.closed);
            break;
        case QuestionState::Answering:
            if (answering != nullptr && answering != round.FirstPress())
                line = named(t.answers, *answering);
            break;
        case QuestionState::Ruled:
            if (const Place* right = round.RightAnswer()) line = named(t.right, *right);
            break;
        case QuestionState::Open:
            if (!round.Places().empty()) line = QString::fromUtf8(t.reopened);
            break;
    }
    QStringList early;
    for (const EarlyPress& e : round.EarlyPresses())
        if (!early.contains(Text(e.team))) early << Text(e.team);
    if (!early.isEmpty()) {
        if (!line.isEmpty()) line += QStringLiteral("   ");
        line += QString::fromUtf8(t.early) + QStringLiteral(": ") +
                early.join(QStringLiteral(" \u00b7 "));
    }
    return line;
}

}  // namespace

QJsonObject RoundState(const Round& round, std::int32_t language) {
    const AudienceTexts& t = AudienceTextsFor(language);
    QJsonArray places;
    QJsonArray falseStarts;
    std::vector<const Place*> presses;
    for (const Place& p : round.Places())
        if (!p.falseStart) presses.push_back(&p);
    for (const Place& p : round.Places()) {
        // The room marks both neighbours of a tie, as the audience window does.
        bool marked = p.tie;
        for (std::size_t k = 0; k + 1 < presses.size(); ++k)
            if (presses[k] == &p && presses[k + 1]->tie) marked = true;
        QJsonObject window{{QStringLiteral("notSeenSinceUs"), Micros(p.window.notSeenSince)},
                           {QStringLiteral("foundAtUs"), Micros(p.window.foundAt)}};
        QJsonObject place{
            {QStringLiteral("place"), p.falseStart ? QJsonValue::Null : QJsonValue(p.roomPlace)},
            {QStringLiteral("hostPlace"), p.place},
            {QStringLiteral("button"), p.button},
            {QStringLiteral("team"), Text(p.team)},
            {QStringLiteral("sinceFirstMs"),
             p.falseStart ? QJsonValue::Null : QJsonValue(p.sinceFirstPressMs)},
            {QStringLiteral("time"), p.falseStart ? QString() : Text(p.roomShown)},
            {QStringLiteral("hostTime"), Text(p.shown)},
            {QStringLiteral("rankedAtMs"), p.rankedAtMs},
            {QStringLiteral("window"), window},
            {QStringLiteral("falseStart"), p.falseStart},
            {QStringLiteral("tie"), marked},
            {QStringLiteral("teamRepeat"), p.teamRepeat},
            {QStringLiteral("answeredWrong"), round.LockedOut(p.team)},
        };
        places.append(place);
        if (p.falseStart) falseStarts.append(Text(p.team));
    }
    QJsonArray early;
    for (const EarlyPress& e : round.EarlyPresses())
        early.append(QJsonObject{{QStringLiteral("button"), e.button},
                                 {QStringLiteral("team"), Text(e.team)},
                                 {QStringLiteral("atMs"), e.atMs}});
    const Place* first = round.FirstPress();
    const Place* answering = round.Answering();
    const Place* right = round.RightAnswer();
    const auto team = [](const Place* p) {
        return p == nullptr ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(p->team));
    };
    QJsonObject question{
        {QStringLiteral("number"), round.QuestionNumber()},
        {QStringLiteral("state"), QString::fromLatin1(StateName(round.State()))},
        {QStringLiteral("answering"), team(answering)},
        {QStringLiteral("right"), team(right)},
        {QStringLiteral("early"), early},
        {QStringLiteral("answerSeconds"), round.QuestionSetup().answerSeconds},
        {QStringLiteral("clockRuns"), round.ClockRuns()},
    };
    QJsonArray scores;
    for (const TeamScore& s : round.Standings())
        scores.append(QJsonObject{{QStringLiteral("team"), Text(s.team)},
                                  {QStringLiteral("total"), s.total}});
    const std::int32_t bus = round.BusState();
    const bool fault = round.Connected() && bus != kBusWorking;
    QJsonObject busObject{
        {QStringLiteral("state"), QString::fromLatin1(BusName(bus))},
        {QStringLiteral("connected"), round.Connected()},
        {QStringLiteral("ready"), round.Ready()},
        {QStringLiteral("fault"), fault},
    };
    // The audience window's words, in the program's language.
    const QString status = round.Ready()        ? QString::fromUtf8(t.ready)
                           : !round.Connected() ? QString::fromUtf8(t.connecting)
                                                : QString();
    QJsonObject words{
        {QStringLiteral("status"), status},
        {QStringLiteral("fault"),
         fault ? QString::fromUtf8(BusStateRoomLine(bus, language)) : QString()},
        {QStringLiteral("question"), QuestionLine(round, t)},
        {QStringLiteral("tie"), QString::fromUtf8(t.tie)},
        {QStringLiteral("falseStart"), QString::fromUtf8(t.falseStart)},
        {QStringLiteral("scores"), scores.isEmpty()
                                       ? QString::fromUtf8(t.noScores)
                                       : QString::asprintf(t.scores, round.ScoredQuestion())},
    };
    return QJsonObject{
        {QStringLiteral("round"), round.Number()},
        {QStringLiteral("language"), language == 0 ? QStringLiteral("nl") : QStringLiteral("en")},
        {QStringLiteral("first"), team(first)},
        {QStringLiteral("places"), places},
        {QStringLiteral("falseStarts"), falseStarts},
        {QStringLiteral("bus"), busObject},
        {QStringLiteral("question"), question},
        {QStringLiteral("scores"), scores},
        {QStringLiteral("words"), words},
    };
}

QByteArray RoundJson(const Round& round, const QJsonObject& state, std::int32_t nowMs) {
    QJsonObject out = state;
    QJsonObject question = out.value(QStringLiteral("question")).toObject();
    question.insert(QStringLiteral("clockLeftMs"),
                    round.ClockRuns() ? QJsonValue(round.ClockLeftMs(nowMs)) : QJsonValue::Null);
    out.insert(QStringLiteral("question"), question);
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

}  // namespace zebbo
