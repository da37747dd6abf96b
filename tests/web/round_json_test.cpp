// The round as JSON after scripted rounds, without a network or a browser: a table of rounds
// (one press, a tie, a false start, a dead bus), each compared with the JSON a page or a
// graphics program reads. Scanner reports are written into a scan state by hand, as the
// scanner would leave them.
#include "web/round_json.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <string>

#include "scanner/scan_report.h"
#include "state/bus_state.h"

namespace zebbo {
namespace {

constexpr std::int64_t kNoStart = kTimeUnknown;
constexpr std::int64_t kRoundStart = 1'000'000;  // the Reset, in microseconds
constexpr std::int32_t kEnglish = 1;

RomId NumberOf(int button) {
    return {0x01, static_cast<std::uint8_t>(button), 0x5A, 0, 0, 0, 0, 0x33};
}

struct Found {
    int button;
    std::int64_t notSeenSince;
    std::int64_t foundAt;
};

class ScriptedRound {
  public:
    ScriptedRound() {
        for (int j = 1; j <= kButtonCount; ++j) {
            table_[j].romId = NumberOf(j);
            const std::string name = "Team " + std::to_string(j);
            std::snprintf(table_[j].teamName, kTeamNameSize, "%s", name.c_str());
        }
        round.SetConnected(true);
        round.Clear(kRoundStart);
    }

    // One scanner report: these buttons found, in this search order.
    void Report(std::initializer_list<Found> found, std::int32_t nowMs) {
        std::uint32_t mask = 0;
        scan_.foundCount = static_cast<std::int32_t>(found.size());
        int slot = 1;
        for (const Found& f : found) {
            scan_.foundRoms[slot] = NumberOf(f.button);
            scan_.pressOrder[slot] = f.button;
            scan_.pressWindows[f.button] = {f.notSeenSince, f.foundAt};
            mask |= ButtonMask[f.button];
            ++slot;
        }
        scan_.pressedMask.store(mask);
        round.TakeReport(ReportedButtons(scan_, round.ShownMask(), table_), table_, nowMs);
    }

    Round round;

  private:
    std::array<ButtonEntry, kButtonCount + 1> table_{};
    ScanStateRecord scan_;
};

// What the room reads of each place, and the rest of the round, as compact JSON.
std::string Summary(const QJsonObject& json) {
    QJsonArray places;
    for (const QJsonValue& v : json["places"].toArray()) {
        const QJsonObject p = v.toObject();
        places.append(QJsonObject{{"place", p["place"]},
                                  {"button", p["button"]},
                                  {"team", p["team"]},
                                  {"time", p["time"]},
                                  {"tie", p["tie"]},
                                  {"falseStart", p["falseStart"]}});
    }
    const QJsonObject summary{{"first", json["first"]},
                              {"places", places},
                              {"falseStarts", json["falseStarts"]},
                              {"bus", json["bus"]},
                              {"fault", json["words"].toObject()["fault"]},
                              {"status", json["words"].toObject()["status"]}};
    return QJsonDocument(summary).toJson(QJsonDocument::Compact).toStdString();
}

struct Case {
    const char* name;
    std::function<void(ScriptedRound&)> script;
    const char* expected;
};

const Case kCases[] = {
    {"one press",
     [](ScriptedRound& r) {
         r.Report({{7, 1'100'000, 1'200'000}}, 5000);
     },
     R"({"bus":{"connected":true,"fault":false,"ready":true,"state":"working"},"falseStarts":[],)"
     R"("fault":"","first":"Team 7","places":[{"button":7,"falseStart":false,"place":1,)"
     R"("team":"Team 7","tie":false,"time":"0.0 s"}],"status":"Ready – the buttons are armed"})"},
    {"a tie: the second window starts before the first ends",
     [](ScriptedRound& r) {
         r.Report({{4, 1'100'000, 1'300'000}}, 5000);
         r.Report({{9, 1'250'000, 1'400'000}}, 5120);
     },
     R"({"bus":{"connected":true,"fault":false,"ready":true,"state":"working"},"falseStarts":[],)"
     R"("fault":"","first":"Team 4","places":[{"button":4,"falseStart":false,"place":1,)"
     R"("team":"Team 4","tie":true,"time":"0.0 s"},{"button":9,"falseStart":false,"place":2,)"
     R"("team":"Team 9","tie":true,"time":"0.1 s"}],"status":"Ready – the buttons are armed"})"},
    {"a false start: down before the round began",
     [](ScriptedRound& r) {
         r.Report({{3, kNoStart, 1'050'000}}, 5000);
         r.Report({{12, 1'500'000, 2'600'000}}, 6500);
     },
     R"({"bus":{"connected":true,"fault":false,"ready":true,"state":"working"},)"
     R"("falseStarts":["Team 3"],"fault":"","first":"Team 12","places":[{"button":3,)"
     R"("falseStart":true,"place":null,"team":"Team 3","tie":false,"time":""},{"button":12,)"
     R"("falseStart":false,"place":1,"team":"Team 12","tie":false,"time":"0.0 s"}],)"
     R"("status":"Ready – the buttons are armed"})"},
    {"a dead bus after a press",
     [](ScriptedRound& r) {
         r.Report({{5, 1'100'000, 1'200'000}}, 5000);
         r.round.NoteBusState(kBusNotAnswering);
     },
     R"({"bus":{"connected":true,"fault":true,"ready":false,"state":"not-answering"},)"
     R"("falseStarts":[],"fault":"FAULT: no answer from the adapter, or a short circuit","first":"Team 5","places":[{)"
     R"("button":5,"falseStart":false,"place":1,"team":"Team 5","tie":false,"time":"0.0 s"}],)"
     R"("status":""})"},
};

TEST(RoundJson, ScriptedRounds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedRound r;
        c.script(r);
        const QByteArray json = RoundJson(r.round, RoundState(r.round, kEnglish), 5000);
        const QJsonObject parsed = QJsonDocument::fromJson(json).object();
        ASSERT_FALSE(parsed.isEmpty()) << json.toStdString();
        EXPECT_EQ(Summary(parsed), c.expected);
    }
}

// The whole object once, for the fields the table leaves out: the press window in
// microseconds (null where no scan missed the button), the question and its clock, the round.
TEST(RoundJson, WindowsQuestionAndClock) {
    ScriptedRound r;
    QuestionSettings settings;
    settings.answerSeconds = 30;
    r.round.SetQuestionSettings(settings);
    r.Report({{3, kNoStart, 1'050'000}}, 5000);
    r.Report({{8, 1'500'000, 2'600'000}}, 6500);
    const QJsonObject json =
        QJsonDocument::fromJson(RoundJson(r.round, RoundState(r.round, kEnglish), 16500)).object();
    const QJsonArray places = json["places"].toArray();
    ASSERT_EQ(places.size(), 2);
    EXPECT_TRUE(places[0]["window"]["notSeenSinceUs"].isNull());
    EXPECT_EQ(places[1]["window"]["notSeenSinceUs"].toDouble(), 1'500'000);
    EXPECT_EQ(places[1]["window"]["foundAtUs"].toDouble(), 2'600'000);
    EXPECT_EQ(json["round"].toInt(), 1);
    const QJsonObject question = json["question"].toObject();
    EXPECT_EQ(question["state"].toString(), "answering");
    EXPECT_EQ(question["answering"].toString(), "Team 8");
    EXPECT_TRUE(question["clockRuns"].toBool());
    EXPECT_EQ(question["clockLeftMs"].toInt(), 20000);  // 30 s from 6.5 s, read at 16.5 s
    EXPECT_EQ(json["language"].toString(), "en");
    EXPECT_FALSE(places[1]["answeredWrong"].toBool());

    // Wrong: the team stays in its place, marked; nobody else pressed, so the buttons reopen.
    ASSERT_TRUE(r.round.RuleWrong(17000));
    const QJsonObject after =
        QJsonDocument::fromJson(RoundJson(r.round, RoundState(r.round, kEnglish), 17000)).object();
    EXPECT_TRUE(after["places"][1]["answeredWrong"].toBool());
    EXPECT_EQ(after["question"]["state"].toString(), "open");
    EXPECT_EQ(after["words"]["question"].toString(), "Wrong – the other teams may press");
    // The next question: the scores still stand after the one that was ruled.
    r.round.Clear(20'000'000);
    const QJsonObject next =
        QJsonDocument::fromJson(RoundJson(r.round, RoundState(r.round, kEnglish), 21000)).object();
    EXPECT_EQ(next["question"]["number"].toInt(), 2);
    EXPECT_EQ(next["words"]["scores"].toString(), "Scores after question 1");
}

// The page renders the one screen model: after a wrong answer the clock stands beside the team
// that answers now, and "ready" is never sent while the buttons are closed for the reading.
TEST(RoundJson, TheScreenThePageRenders) {
    ScriptedRound r;
    QuestionSettings settings;
    settings.answerSeconds = 10;
    settings.openAfterReading = true;
    r.round.SetQuestionSettings(settings);
    const auto screenAt = [&r](std::int32_t nowMs) {
        return QJsonDocument::fromJson(RoundJson(r.round, RoundState(r.round, kEnglish), nowMs))
            .object();
    };
    QJsonObject json = screenAt(1000);
    EXPECT_FALSE(json["bus"].toObject()["ready"].toBool());
    EXPECT_EQ(json["screen"].toObject()["rest"].toString(), "");
    EXPECT_EQ(json["screen"].toObject()["headline"].toString(),
              "Wait – the question is being read");

    r.round.OpenButtons(2'000'000, 2000);
    r.Report({{2, 2'100'000, 2'200'000}}, 3000);
    r.Report({{5, 2'300'000, 2'400'000}}, 3100);
    ASSERT_TRUE(r.round.RuleWrong(4000));
    json = screenAt(6500);
    const QJsonArray rows = json["screen"].toObject()["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].toObject()["wrong"].toBool());
    EXPECT_FALSE(rows[0].toObject()["answering"].toBool());
    EXPECT_TRUE(rows[1].toObject()["answering"].toBool());
    EXPECT_EQ(json["screen"].toObject()["clock"].toString(), "8");  // 10 s from 4 s, read at 6.5 s
    EXPECT_EQ(json["screen"].toObject()["headline"].toString(), "Team 5 answers");
    EXPECT_EQ(json["question"].toObject()["answering"].toString(), "Team 5");
    EXPECT_TRUE(json["bus"].toObject()["ready"].toBool());

    ASSERT_TRUE(r.round.RuleRight(7000));
    EXPECT_EQ(screenAt(7000)["screen"].toObject()["stage"].toString(), "scores");
    EXPECT_EQ(screenAt(7000)["screen"].toObject()["round"].toInt(), 0);

    // A round and a joker reach the page: its name, the round's points and the joker's mark.
    r.round.StartRound({0, "Round 2", 3, 0, true, 0});
    ASSERT_EQ(r.round.ToggleJoker("Team 5"), JokerResult::Marked);
    const QJsonObject inRound = screenAt(7050)["screen"].toObject();
    EXPECT_EQ(inRound["roundName"].toString(), "Round 2");
    EXPECT_EQ(inRound["roundHeading"].toString(), "This round");
    const QJsonObject team5 = inRound["scores"].toArray()[0].toObject();
    EXPECT_EQ(team5["team"].toString(), "Team 5");
    EXPECT_TRUE(team5["joker"].toBool());
    EXPECT_EQ(team5["roundPoints"].toInt(), 0);
    ASSERT_TRUE(r.round.UndoRuling(7100));
    EXPECT_EQ(screenAt(7100)["screen"].toObject()["stage"].toString(), "ranking");
}

}  // namespace
}  // namespace zebbo
