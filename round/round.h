// The round: everything the room, the host and the records are told about one question, kept
// in one place. A round runs from one clear of the ranking (Reset, Page Down, a start-up pass,
// the setup window) to the next.
//
// Inputs: the scanner's reports (the buttons a scan found, their press windows, handed over by
// scanner/scan_report.h), the host's commands (Reset, the question's keys, the scoreboard), the
// roll call's board, presses the bus saw but could not read, the bus state the scanner decided and
// whether the connection test has passed, each with the clock reading its caller took. Outputs: the
// places in order, the marks `tie` and false start, the round's start and number, and whether the
// room may be told that the buttons are ready; each change is told to the observers, which only
// show it.
//
// Two orders live side by side. The host's list enters every button in the order the reports
// bring them, a button held through the Reset as place 1 with " 1: 0 S", and times each entry
// from the tick of the round's first entry; that list is the program's own from its first
// version and keeps its texts. The room, the buzzer and the log see the same entries, but a
// false start stands apart: it takes no place among the presses, and every press is timed from
// the first one that is not a false start.
//
// What the room is told is worked out from all this once, in round/screen_model.h; the windows
// and the web page only render that.
//
// Thread: the user-interface thread alone (the scanner's results are handed over through
// ScanState.newData before they get here).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "round/question_settings.h"
#include "state/program_state.h"

namespace zebbo {

// One button entered in the round.
struct Place {
    int place = 0;     // the host's list: 1 for the round's first entry, false starts included
    int button = 0;    // 1..20
    std::string team;  // the team's name as ButtonTable holds it (UTF-8)
    std::int32_t rankedAtMs = 0;  // the millisecond clock on the tick that entered it
    // The host's reaction line: after the round's first entry, "0 S" or "1,3 S".
    std::int32_t reactionMs = 0;
    std::string shown;
    PressWindow window;
    // The button may already have been down when the round began: no scan since the round's
    // start is known to have missed it. A jammed button, or a team that pressed early.
    bool falseStart = false;
    // Among the presses that are no false start: 1 for the first, 0 for a false start.
    int roomPlace = 0;
    // After the first press that is no false start, in the reaction line's wording.
    std::int32_t sinceFirstPressMs = 0;
    std::string roomShown;
    // The press window overlaps the previous press's (the previous roomPlace): the bus cannot
    // tell which of the two came first. Never set on a false start or on roomPlace 1.
    bool tie = false;
    // Another button of the same team (an equal name) was entered before: the team's first
    // press is the one the question recognises; this one shows which player pressed too.
    bool teamRepeat = false;
};

// Where the question stands. Closed: the host still reads and presses are early (only with
// "open after reading"). Open: the buttons count, nobody is answering. Answering: a team is
// recognised and the answer clock runs. Ruled: a right answer ended the question.
enum class QuestionState : std::uint8_t { Closed, Open, Answering, Ruled };

// A press while the buttons were closed.
struct EarlyPress {
    int button = 0;
    std::string team;
    std::int32_t atMs = 0;  // the millisecond clock of the report that brought it
};

struct TeamScore {
    std::string team;
    std::int32_t total = 0;
};

// A round of the night as the host runs it ("Ronde 3: Aardrijkskunde"): the questions from the
// one it starts at until the next round, with points of their own. Not to be mixed up with
// Round, which is one question's ranking (the program's own old word for it).
struct QuizRound {
    int number = 0;  // 1 for the night's first round; 0: no round started
    std::string name;
    std::int32_t pointsRight = 1;
    std::int32_t pointsWrong = 0;
    bool jokersCount = true;
    int firstQuestion = 0;  // the night's question it started at

    bool operator==(const QuizRound&) const = default;
};

struct Joker {
    std::string team;
    int round = 0;  // QuizRound::number

    bool operator==(const Joker&) const = default;
};

// The night as its score events tell it, in the order they were written: what a restart goes
// on from, and what the report reads. A round line or a joker line that an older program
// wrote none of simply never comes: a night without rounds folds to totals alone.
struct NightScores {
    std::vector<TeamScore> totals;       // in the order the teams first appear
    int lastQuestion = 0;                // the highest question with a change of score
    std::vector<QuizRound> rounds;       // in the order they began
    std::vector<TeamScore> roundPoints;  // the last round's points per team
    std::vector<Joker> jokers;           // in force (taken-back ones left out)
    bool roundRuled = false;             // the last round has had a right or wrong answer
};
NightScores FoldNight(const std::vector<ScoreEvent>& events);
// One event more (what FoldNight does for each).
void FoldEvent(NightScores* night, const ScoreEvent& event);

// Why a joker could not be marked or taken back.
enum class JokerResult : std::uint8_t {
    Marked,
    TakenBack,
    NoRound,     // no round started: a joker is for a round
    NotInRound,  // the round's jokers do not count, or the settings allow none
    RoundRuled,  // the round's first question has been ruled: too late
    NoneLeft,    // the team has played all of its jokers this night
};

// The sounds the answer clock asks for.
enum class ClockSound : std::uint8_t { None, Warning, End };

// "%d,%1d S": whole seconds and tenths, both truncated, as the reaction line writes a time.
std::string ReactionText(std::int32_t milliseconds);

// The window has no start: no scan is known to have missed the button, so it may have been
// down since before the scanner first looked (at start, or when the setup dialog closed).
inline bool WindowHasNoStart(const PressWindow& window) {
    return window.notSeenSince == kTimeUnknown;
}

// The button may have been down when the round began at roundStart (microseconds on the
// program's clock): no reset since is known to have found it off the bus. The window's start
// lies the contact's chatter allowance (window.chatter) before that reset, so the allowance is
// added back: a button pressed after a reset that came after the round's start is never a false
// start, even when it bounced at that reset.
bool FalseStart(const PressWindow& window, std::int64_t roundStart);

// The team a button belongs to: its name, or "#N" for a button without one (buttons with
// equal names are one team).
std::string TeamOf(const ButtonEntry& entry, int button);
std::string TeamOf(const Place& place);

// Whether the bus cannot order two presses: the later place's window starts before the earlier
// place's ends (or has no start).
bool Tied(const PressWindow& earlier, const PressWindow& later);

// The buttons of one report in the order their windows prove: a button goes after every one
// whose window ends before its own starts; where windows overlap, the order given (the
// search's) stands.
std::vector<int> OrderByWindows(const std::vector<int>& buttons,
                                const std::function<const PressWindow&(int)>& windowOf);

class Round;

// A view of the round. Each call comes after the round has changed; the round is complete and
// consistent by then. Views never change the round.
class RoundObserver {
  public:
    virtual ~RoundObserver() = default;
    // One report entered Places()[first..]; in place order.
    virtual void PlacesEntered(const Round& round, std::size_t first) {
        (void)round;
        (void)first;
    }
    // A new round began (Places() is empty).
    virtual void RoundCleared(const Round& round) { (void)round; }
    // The bus state changed.
    virtual void BusStateChanged(const Round& round) { (void)round; }
    // The connection test began or passed (Connected()).
    virtual void ConnectionChanged(const Round& round) { (void)round; }
    // The question's state, its answering team, its early presses or the scores changed, or
    // what the room is shown beside the places: the scoreboard, the roll call, a press that
    // could not be read.
    virtual void QuestionChanged(const Round& round) { (void)round; }
    // The bus saw a press whose number came garbled (round.UnreadPresses() went up).
    virtual void PressUnread(const Round& round) { (void)round; }
    // A press while the buttons were closed (round.EarlyPresses().back()).
    virtual void EarlyPressed(const Round& round, const EarlyPress& press) {
        (void)round;
        (void)press;
    }
};

class Round {
  public:
    Round();

    void AddObserver(RoundObserver* observer);
    void RemoveObserver(RoundObserver* observer);

    // The ranking is cleared: a new round begins at startMicroseconds (the program's clock,
    // read while the scanner did not hold the bus, so that every scan lies wholly before or
    // after it). A start-up pass or the setup window: the question's number goes up only when
    // the question before was used (a press, an early press or a ruling).
    void Clear(std::int64_t startMicroseconds);
    // The host's Reset (Page Down): the next question, whether or not anyone pressed.
    void NextQuestion(std::int64_t startMicroseconds);

    // The buttons of one scanner report (scanner/scan_report.h), taken on the tick at nowMs.
    // The first report of a round with no entry yet sets the time its entries are counted
    // from, even when it enters nothing. At most one entry per button.
    void TakeReport(const std::vector<ReportedButton>& buttons,
                    const std::array<ButtonEntry, kButtonCount + 1>& table, std::int32_t nowMs);

    // Whether the connection test has passed since the last start-up pass began.
    void SetConnected(bool connected);
    // The bus state the scanner decided (state/bus_state.h).
    void NoteBusState(std::int32_t state);

    const std::vector<Place>& Places() const { return places_; }
    // Bits of the buttons entered (ButtonMask), as the scanner's shownMask.
    std::uint32_t ShownMask() const { return shown_; }
    // The millisecond clock of the report that opened the ranking (the host's zero).
    std::int32_t FirstPressTime() const { return firstPressTime_; }
    // The round's start (microseconds on the program's clock) and its number (1 for the first
    // round after start; QuestionNumber() goes on from the night's earlier runs).
    std::int64_t Start() const { return start_; }
    int Number() const { return number_; }
    // The entry of the round's first press that is no false start, or null.
    const Place* FirstPress() const;
    // The press before Places()[k], false starts left out (the one `tie` and the gaps are
    // measured against), or null.
    const Place* PressBefore(std::size_t k) const;
    std::int32_t BusState() const { return busState_; }
    bool Connected() const { return connected_; }
    // The room may be told that the buttons are armed: they are open for presses, the
    // connection test has passed, the bus works and no press has gone unread this question.
    bool Ready() const {
        return connected_ && busState_ == kBusWorking && unreadPresses_ == 0 &&
               (state_ == QuestionState::Open || state_ == QuestionState::Answering);
    }
    // The bus saw a press whose number came garbled (the scanner's count went up): told to
    // the host and the room until the question ends or a press is read again.
    void NoteUnreadPress(std::int32_t nowMs);
    int UnreadPresses() const { return unreadPresses_; }

    // S: the scoreboard in place of the ranking, or the ranking again. A right answer shows it;
    // undo, a new question and opening the buttons take it away.
    void ToggleScoreboard();
    bool ScoreboardShown() const { return scoreboard_; }

    // The roll call's board (app/roll_call_control.h words it): shown in place of the ranking
    // and the scores while it is there.
    struct RollCallBoard {
        bool running = false;
        std::string heading;             // "press each button once: 0 / 20"
        std::vector<std::string> lines;  // the findings, one a line
    };
    void ShowRollCall(RollCallBoard board);
    void HideRollCall();
    bool RollCallShown() const { return rollCallShown_; }
    const RollCallBoard& RollCall() const { return rollCall_; }

    // The question.
    // A question not yet begun (nothing pressed) follows at once whether it opens after the
    // reading.
    void SetQuestionSettings(const QuestionSettings& settings);
    const QuestionSettings& QuestionSetup() const { return settings_; }
    // Where every score event is written before any view hears of it (may be null).
    void SetScoreRecord(ScoreRecord* record) { scoreRecord_ = record; }
    // The totals of the night so far and the last question number (from the scores file): the
    // night goes on from there, the question under way being the next one (a new night: the
    // first). restored: they come from an earlier run of the program (a restart), which the
    // host is told until the next question.
    void LoadScores(const std::vector<TeamScore>& totals, int lastQuestion, bool restored = false);
    bool Restored() const { return restored_; }
    QuestionState State() const { return state_; }
    // The question's number: the round's, after those of the night's earlier runs.
    int QuestionNumber() const { return questionBase_ + number_; }
    // The question the totals stand after: that of the last score event (0: none this night).
    int ScoredQuestion() const { return scoredQuestion_; }
    // Space: the host has read the question; presses count from now. False when the buttons
    // were not closed. nowUs is on the program's clock, as Clear's start.
    bool OpenButtons(std::int64_t nowUs, std::int32_t nowMs);
    // + and -: the answering team was right or wrong. Wrong recognises the next team in press
    // order that has not answered; with none left the buttons are open again for the others.
    // False when nobody is answering.
    bool RuleRight(std::int32_t nowMs);
    bool RuleWrong(std::int32_t nowMs);
    // Ctrl+Z: takes the question's last ruling back. False when there is none.
    bool UndoRuling(std::int32_t nowMs);
    // The host changes a team's score by hand (points may be negative; 0 does nothing). Taken
    // as given, in a joker's round too: the host types the change the total needs.
    bool CorrectScore(const std::string& team, std::int32_t points);

    // The host starts a round (round.number and firstQuestion are the round's to set): its
    // points count from the question under way, or from the next one when it has been scored.
    void StartRound(QuizRound round);
    // The round under way (number 0: none yet, the settings' points count).
    const QuizRound& CurrentRound() const;
    const std::vector<QuizRound>& Rounds() const { return night_.rounds; }
    // The current round's points per team, in the order they first scored in it.
    const std::vector<TeamScore>& RoundPoints() const { return night_.roundPoints; }
    // Marks the team's joker on the current round, or takes it back when marked. Only until
    // the round's first right or wrong answer; each team has jokersPerTeam a night.
    JokerResult ToggleJoker(const std::string& team);
    // The team's joker is on the current round (its points in it count double).
    bool JokerOn(const std::string& team) const;
    const std::vector<Joker>& Jokers() const { return night_.jokers; }
    // What a right and a wrong answer bring now: the round's points, or the settings' before
    // the first round (a joker doubles them for its team).
    std::int32_t PointsRight() const {
        return CurrentRound().number > 0 ? CurrentRound().pointsRight : settings_.pointsRight;
    }
    std::int32_t PointsWrong() const {
        return CurrentRound().number > 0 ? CurrentRound().pointsWrong : settings_.pointsWrong;
    }
    // The night from the scores file (FoldNight): totals, rounds and jokers, as LoadScores.
    void LoadNight(const NightScores& night, bool restored);
    // The place whose team is answering, or null.
    const Place* Answering() const;
    // The place whose team answered right, while the question is Ruled; otherwise null.
    const Place* RightAnswer() const;
    // The team has answered wrongly in this question (or is locked out with a team-mate).
    bool LockedOut(const std::string& team) const;
    const std::vector<EarlyPress>& EarlyPresses() const { return early_; }
    // The answer clock: milliseconds left at nowMs (0 at the end), and whether one runs.
    bool ClockRuns() const {
        return state_ == QuestionState::Answering && settings_.answerSeconds > 0;
    }
    std::int32_t ClockLeftMs(std::int32_t nowMs) const;
    // The sound the clock asks for at nowMs, each once per recognised team.
    ClockSound PollClock(std::int32_t nowMs);
    // The teams' totals in the order they first scored, and sorted for the room (highest first,
    // equal totals in that order).
    const std::vector<TeamScore>& Totals() const { return totals_; }
    std::vector<TeamScore> Standings() const;
    // The last score event was written durably (false after the scores file failed), and the
    // record can keep the next one (false from the start when the file could not be opened).
    bool ScoresKept() const {
        return scoresKept_ && (scoreRecord_ == nullptr || scoreRecord_->Keeping());
    }
    // The last score event met the limit of a total (what the scores file's replay accepts)
    // and the total stopped there; its points are what was really added.
    bool TotalAtLimit() const { return totalAtLimit_; }

  private:
    struct RulingMade {
        Ruling ruling;
        std::size_t place;  // index into places_ of the team that was answering
        std::int32_t points;
    };

    void Enter(int button, const ButtonEntry& entry, const PressWindow& window, std::int32_t nowMs);
    void Begin(std::int64_t startMicroseconds);

    std::vector<RoundObserver*> observers_;
    std::vector<Place> places_;
    std::uint32_t shown_ = 0;
    std::int32_t firstPressTime_ = 0;
    std::int64_t start_ = kTimeUnknown;
    int number_ = 1;
    std::int32_t busState_ = kBusWorking;
    bool connected_ = false;

    void TellQuestion();
    void Recognise(std::size_t place, std::int32_t nowMs);
    bool RecogniseNext(std::int32_t nowMs);
    std::int32_t AddPoints(const std::string& team, std::int32_t* points);
    // The points really added (less than asked at a total's limit).
    std::int32_t Score(Ruling ruling, const std::string& team, int button, std::int32_t points);

    QuestionSettings settings_;
    ScoreRecord* scoreRecord_ = nullptr;
    QuestionState state_ = QuestionState::Open;
    int questionBase_ = 0;
    int scoredQuestion_ = 0;
    std::size_t answering_ = 0;  // index into places_ while Answering
    std::int32_t answeringSinceMs_ = 0;
    bool warned_ = false;
    bool ended_ = false;
    std::vector<std::string> lockedTeams_;
    std::vector<EarlyPress> early_;
    std::vector<std::pair<std::string, std::int32_t>> lockoutUntil_;  // team, millisecond clock
    std::vector<RulingMade> rulings_;
    std::vector<TeamScore> totals_;
    bool scoresKept_ = true;
    bool scoreboard_ = false;
    bool rollCallShown_ = false;
    RollCallBoard rollCall_;
    int unreadPresses_ = 0;
    bool restored_ = false;
    bool totalAtLimit_ = false;
    // Rounds, jokers and the round's points, kept as FoldNight keeps them (its totals unused:
    // totals_ holds them, with their limit).
    NightScores night_;
    void Record(const ScoreEvent& event);
};

}  // namespace zebbo
