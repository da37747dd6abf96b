/*
 * Carries a question from the reported presses to the ruling and the points, and tells its
 * observers what changed. TakeReport orders a report's new buttons by their press windows and
 * enters them as places; the first eligible place gets the turn, and RuleRight, RuleWrong and
 * UndoRuling move it on or back. Points pass through Score, which updates totals_ and then has
 * Record fold the event into night_ and write it. FoldNight replays a list of events through the
 * same FoldEvent, so live and replayed nights follow the same rules. Press windows and the
 * question's start are in microseconds, ranking and the answer clock in milliseconds; the two are
 * not mixed.
 */
#include "round/round.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zebbo {

namespace {

// The team is matched by its exact name. An unknown one is appended with 0 points first, so the
// list keeps the order in which teams first appeared.
void AddTo(std::vector<TeamScore>* scores, const std::string& team, std::int32_t points) {
    const auto found = std::find_if(scores->begin(), scores->end(),
                                    [&team](const TeamScore& t) { return t.team == team; });
    TeamScore& t = found != scores->end() ? *found : scores->emplace_back(TeamScore{team, 0});
    // The file's replay has already refused a line past a total's limit; saturate all the
    // same, so that a hand-made list cannot overflow.
    const std::int64_t sum = std::int64_t{t.total} + points;
    t.total = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Has static storage so that CurrentRound can return a reference even before a round has been
// started.
const QuizRound kNoRound{};

}  // namespace

// Events must be folded in the order they happened: a joker or a ruling belongs to the last round
// started before it, and `current` is 0 while there is none.
void FoldEvent(NightScores* night, const ScoreEvent& event) {
    const int current = night->rounds.empty() ? 0 : night->rounds.back().number;
    switch (event.ruling) {
        case Ruling::RoundStart:
        case Ruling::RoundStartNoJokers:
            night->rounds.push_back({static_cast<int>(night->rounds.size()) + 1, event.team,
                                     event.points, event.total, event.ruling == Ruling::RoundStart,
                                     event.question});
            // Points and the ruled mark belong to one round and start afresh. The jokers stay,
            // because ToggleJoker counts them over the whole night.
            night->roundPoints.clear();
            night->roundRuled = false;
            return;
        case Ruling::Joker:
            // A team that has not scored yet stands on the scoreboard with its mark.
            AddTo(&night->totals, event.team, 0);
            if (current > 0) night->jokers.push_back({event.team, current});
            return;
        case Ruling::JokerTakenBack: {
            // Removes the joker on the current round only; those the team played in earlier rounds
            // stay used.
            const auto it =
                std::find(night->jokers.begin(), night->jokers.end(), Joker{event.team, current});
            if (it != night->jokers.end()) night->jokers.erase(it);
            return;
        }
        case Ruling::Right:
        case Ruling::Wrong:
            // An undo does not clear this again, so once a round has had a ruling its jokers stay
            // fixed.
            night->roundRuled = true;
            [[fallthrough]];
        case Ruling::Undo:
        case Ruling::Correction:
            AddTo(&night->totals, event.team, event.points);
            if (current > 0) AddTo(&night->roundPoints, event.team, event.points);
            // The highest number is kept, so an event with a lower question number does not set
            // the count back.
            night->lastQuestion = std::max(night->lastQuestion, event.question);
            return;
    }
}

NightScores FoldNight(const std::vector<ScoreEvent>& events) {
    NightScores night;
    for (const ScoreEvent& event : events) FoldEvent(&night, event);
    return night;
}

// Tenths are cut off, not rounded: 1290 ms gives "1,2 S".
std::string ReactionText(std::int32_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d,%1d S", milliseconds / 1000, (milliseconds % 1000) / 100);
    return text;
}

// True when the button must have been down before the round began, with the chatter time allowed
// as margin. With a start at 1000000, a button last absent at 990000 with 5000 of chatter gives
// 995000 and is a false start; with 10000 of chatter it reaches the start exactly and is not. If
// the start is unknown, only a window without a start counts.
bool FalseStart(const PressWindow& window, std::int64_t roundStart) {
    if (WindowHasNoStart(window)) return true;
    if (roundStart == kTimeUnknown) return false;
    return window.notSeenSince + window.chatter < roundStart;
}

// The order is proven only if the later button was still seen up when, or after, the earlier one
// was found. Earlier found at 500 and later not seen since 480 is a tie; not seen since 500 is
// not.
bool Tied(const PressWindow& earlier, const PressWindow& later) {
    return WindowHasNoStart(later) || later.notSeenSince < earlier.foundAt;
}

std::vector<int> OrderByWindows(const std::vector<int>& buttons,
                                const std::function<const PressWindow&(int)>& windowOf) {
    // Each time the first button, in the order given, that no other one left was proven to
    // precede. Proven precedence between windows is transitive (a window's start lies before
    // its end), so this never goes against a proof.
    std::vector<int> left = buttons;
    std::vector<int> ordered;
    while (!left.empty()) {
        // Starting from the first one left means each pass removes a button, so the loop ends even
        // if every button seems preceded. Example: given B (not seen since 300) and then A (found
        // at 200), B is skipped because A provably came first, and the result is A, B.
        auto next = left.begin();
        for (auto it = left.begin(); it != left.end(); ++it) {
            const bool preceded = std::any_of(left.begin(), left.end(), [&](int other) {
                return other != *it && !Tied(windowOf(other), windowOf(*it));
            });
            if (!preceded) {
                next = it;
                break;
            }
        }
        ordered.push_back(*next);
        left.erase(next);
    }
    return ordered;
}

// The length is bounded, so a name field without a terminating zero is not read past its end. An
// empty name becomes the button's number, such as "#7", so that scoring and lockouts have a name
// to go by.
std::string TeamOf(const ButtonEntry& entry, int button) {
    std::string team(entry.teamName, strnlen(entry.teamName, kTeamNameSize - 1));
    if (team.empty()) team = "#" + std::to_string(button);
    return team;
}

std::string TeamOf(const Place& place) {
    return place.team.empty() ? "#" + std::to_string(place.button) : place.team;
}

Round::Round() = default;

// The pointer is not owned: an observer must be removed before it is destroyed. Notifications walk
// this same vector, so observers may not be added or removed from inside a callback.
void Round::AddObserver(RoundObserver* observer) {
    observers_.push_back(observer);
}

void Round::RemoveObserver(RoundObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// The question number advances only if the question was used: a place, an early press or a ruling.
// Clearing an unused question twice therefore keeps its number, whereas NextQuestion goes on
// regardless.
void Round::Clear(std::int64_t startMicroseconds) {
    if (!places_.empty() || !early_.empty() || !rulings_.empty()) ++number_;
    Begin(startMicroseconds);
}

void Round::NextQuestion(std::int64_t startMicroseconds) {
    ++number_;
    restored_ = false;
    Begin(startMicroseconds);
}

// Resets what belongs to one question; the totals, the night's rounds and jokers, and the
// connection and bus state stay. All fields are set before the observers are told, so a callback
// sees the new question complete.
void Round::Begin(std::int64_t startMicroseconds) {
    places_.clear();
    shown_ = 0;
    start_ = startMicroseconds;
    state_ = settings_.openAfterReading ? QuestionState::Closed : QuestionState::Open;
    early_.clear();
    lockoutUntil_.clear();
    lockedTeams_.clear();
    rulings_.clear();
    scoreboard_ = false;
    unreadPresses_ = 0;
    for (RoundObserver* o : observers_) o->RoundCleared(*this);
    TellQuestion();
}

const Place* Round::PressBefore(std::size_t k) const {
    // Walks from place k - 1 down to 0; k may be the number of places, which gives the latest
    // press that is not a false start.
    for (std::size_t i = std::min(k, places_.size()); i-- > 0;)
        if (!places_[i].falseStart) return &places_[i];
    return nullptr;
}

const Place* Round::FirstPress() const {
    for (const Place& p : places_)
        if (!p.falseStart) return &p;
    return nullptr;
}

// Takes one scanner report, which may repeat buttons that are still down. Closed, the new presses
// go to the early list; otherwise they become places, and the turn is given if nobody has it yet.
void Round::TakeReport(const std::vector<ReportedButton>& buttons,
                       const std::array<ButtonEntry, kButtonCount + 1>& table, std::int32_t nowMs) {
    // Set again by each report until a place exists, so it ends up as the time of the report that
    // gave place 1.
    if (places_.empty()) firstPressTime_ = nowMs;
    const std::size_t first = places_.size();
    // The report's new buttons in search order (chip-number order, not press order).
    std::vector<int> fresh;
    std::array<PressWindow, kButtonCount + 1> windows{};
    for (const ReportedButton& b : buttons) {
        // This range check must come first, as the number is used as an index and mask position
        // below.
        if (b.button < 1 || b.button > kButtonCount) continue;
        if ((shown_ & ButtonMask[static_cast<std::size_t>(b.button)]) != 0) continue;
        // If a report names a button twice, its first window counts.
        if (std::find(fresh.begin(), fresh.end(), b.button) != fresh.end()) continue;
        fresh.push_back(b.button);
        windows[static_cast<std::size_t>(b.button)] = b.window;
    }
    const auto windowOf = [&windows](int j) -> const PressWindow& {
        return windows[static_cast<std::size_t>(j)];
    };
    const auto teamOf = [&table](int j) { return TeamOf(table[static_cast<std::size_t>(j)], j); };
    if (state_ == QuestionState::Closed) {
        // The host still reads: each press is early, and its team sits out a moment after it.
        // Its button counts again once the buttons open.
        for (const int j : OrderByWindows(fresh, windowOf)) {
            // Marks the button as handled, so holding it down does not give a new early press with
            // every report. OpenButtons clears the mark.
            shown_ |= ButtonMask[static_cast<std::size_t>(j)];
            early_.push_back({j, teamOf(j), nowMs});
            lockoutUntil_.emplace_back(teamOf(j), nowMs + settings_.earlyLockoutMs);
            for (RoundObserver* o : observers_) o->EarlyPressed(*this, early_.back());
        }
        if (!fresh.empty()) TellQuestion();
        return;
    }
    for (const int j : OrderByWindows(fresh, windowOf)) {
        if (places_.size() >= static_cast<std::size_t>(kButtonCount)) break;
        const std::string team = teamOf(j);
        // A team that pressed early is not heard until its lockout has passed; the scanner
        // reports the button again while it is down.
        const bool lockedOut =
            std::any_of(lockoutUntil_.begin(), lockoutUntil_.end(),
                        [&](const auto& l) { return l.first == team && nowMs < l.second; });
        // The button is not marked in shown_, so a later report can still enter it. After an early
        // press at 10000 ms with a lockout of 250 ms, the team is heard from 10250 on.
        if (lockedOut) continue;
        Enter(j, table[static_cast<std::size_t>(j)], windowOf(j), nowMs);
    }
    if (places_.size() == first) return;
    // The old state and the news are noted before the lines below change them; they decide whether
    // QuestionChanged is sent.
    const QuestionState before = state_;
    const bool news = scoreboard_ || unreadPresses_ != 0;
    // Only an open question hands out the turn. While a team answers, or after a right answer, new
    // presses are ranked and the turn stays where it is.
    if (state_ == QuestionState::Open) RecogniseNext(nowMs);
    // A press is news: the room sees the ranking again, and the bus has read a number.
    if (state_ != QuestionState::Ruled) scoreboard_ = false;
    unreadPresses_ = 0;
    // Sent once for the whole report, with the index of its first new place; the new places run
    // from there to the end.
    for (RoundObserver* o : observers_) o->PlacesEntered(*this, first);
    if (state_ != before || news) TellQuestion();
}

// The place is worked out before it is added, so the searches through places_ see earlier presses
// only. Place and reactionMs include false starts; roomPlace and sinceFirstPressMs leave them out.
// Example: a false start ranked at 1000 ms, then presses at 1500 and 2300. The last one is place 3
// with "1,3 S", but room place 2 with "0,8 S".
void Round::Enter(int button, const ButtonEntry& entry, const PressWindow& window,
                  std::int32_t nowMs) {
    Place p;
    p.place = static_cast<int>(places_.size()) + 1;
    p.button = button;
    p.rankedAtMs = nowMs;
    p.reactionMs = p.place == 1 ? 0 : nowMs - firstPressTime_;
    p.shown = p.place == 1 ? "0 S" : ReactionText(p.reactionMs);
    p.window = window;
    p.falseStart = FalseStart(window, start_);
    p.team = TeamOf(entry, button);
    // A false start does not use up the team's chance: its next button is then not a repeat and
    // can still get the turn.
    p.teamRepeat = std::any_of(places_.begin(), places_.end(),
                               [&p](const Place& q) { return !q.falseStart && q.team == p.team; });
    if (!p.falseStart) {
        const Place* previous = PressBefore(places_.size());
        const Place* firstPress = FirstPress();
        p.roomPlace = previous ? previous->roomPlace + 1 : 1;
        p.sinceFirstPressMs = firstPress ? nowMs - firstPress->rankedAtMs : 0;
        p.roomShown = firstPress ? ReactionText(p.sinceFirstPressMs) : "0 S";
        // The comparison is with the nearest earlier press that is not a false start, so a tie
        // refers to the room place just above.
        p.tie = previous != nullptr && Tied(previous->window, window);
    }
    shown_ |= ButtonMask[static_cast<std::size_t>(button)];
    places_.push_back(std::move(p));
}

void Round::SetConnected(bool connected) {
    if (connected == connected_) return;
    connected_ = connected;
    for (RoundObserver* o : observers_) o->ConnectionChanged(*this);
}

void Round::NoteBusState(std::int32_t state) {
    if (state == busState_) return;
    busState_ = state;
    for (RoundObserver* o : observers_) o->BusStateChanged(*this);
}

void Round::TellQuestion() {
    for (RoundObserver* o : observers_) o->QuestionChanged(*this);
}

// The new values are stored at once, even in mid-question. Opening or closing the buttons waits
// for the next question if there has been a press or a team is answering, so presses already taken
// are not put in a different state.
void Round::SetQuestionSettings(const QuestionSettings& settings) {
    settings_ = settings;
    const bool untouched = places_.empty() && early_.empty() &&
                           (state_ == QuestionState::Open || state_ == QuestionState::Closed);
    if (!untouched) return;
    state_ = settings_.openAfterReading ? QuestionState::Closed : QuestionState::Open;
    TellQuestion();
}

void Round::LoadScores(const std::vector<TeamScore>& totals, int lastQuestion, bool restored) {
    totals_ = totals;
    night_ = {};
    restored_ = restored;
    scoredQuestion_ = std::max(lastQuestion, 0);
    // Chosen so that questionBase_ + number_ is one past the last scored question: with 12 scored
    // and number_ at 3 the base is 10, which gives 13.
    questionBase_ = scoredQuestion_ + 1 - number_;
    TellQuestion();
}

void Round::LoadNight(const NightScores& night, bool restored) {
    LoadScores(night.totals, night.lastQuestion, restored);
    // Must follow LoadScores, which empties night_. The second notice lets the observers see the
    // rounds and jokers as well.
    night_ = night;
    TellQuestion();
}

// The reference points into night_.rounds, so it must not be kept across the start of a round.
const QuizRound& Round::CurrentRound() const {
    return night_.rounds.empty() ? kNoRound : night_.rounds.back();
}

// The event is folded into memory first and stays there even if writing fails. scoresKept_ tells
// about the latest event only; with no record attached it is true.
void Round::Record(const ScoreEvent& event) {
    FoldEvent(&night_, event);
    scoresKept_ = scoreRecord_ == nullptr || scoreRecord_->Record(event);
}

// The number in `round` is not read; FoldEvent gives the next one. If question 12 has been scored,
// the round counts from 13, otherwise from 12 itself.
void Round::StartRound(QuizRound round) {
    ScoreEvent event;
    // A question already scored stays in the round before; the new one counts from the next.
    event.question = QuestionNumber() + (scoredQuestion_ == QuestionNumber() ? 1 : 0);
    event.team = round.name;
    event.ruling = round.jokersCount ? Ruling::RoundStart : Ruling::RoundStartNoJokers;
    event.points = round.pointsRight;
    event.total = round.pointsWrong;
    Record(event);
    TellQuestion();
}

bool Round::JokerOn(const std::string& team) const {
    const int current = CurrentRound().number;
    return current > 0 && std::find(night_.jokers.begin(), night_.jokers.end(),
                                    Joker{team, current}) != night_.jokers.end();
}

// Marks the team's joker on the current round, or takes it back if it is already there. Each
// refusal returns before anything is recorded.
JokerResult Round::ToggleJoker(const std::string& team) {
    const QuizRound& current = CurrentRound();
    if (current.number == 0) return JokerResult::NoRound;
    if (!current.jokersCount || settings_.jokersPerTeam <= 0) return JokerResult::NotInRound;
    if (night_.roundRuled) return JokerResult::RoundRuled;
    const bool on = JokerOn(team);
    if (!on) {
        // Counts the team's jokers over all rounds of the night. With one allowed, a joker on
        // round 2 gives NoneLeft in round 4, but one taken back has been erased and can be played
        // again.
        const auto played = std::count_if(night_.jokers.begin(), night_.jokers.end(),
                                          [&team](const Joker& j) { return j.team == team; });
        if (played >= settings_.jokersPerTeam) return JokerResult::NoneLeft;
    }
    ScoreEvent event;
    event.question = QuestionNumber();
    event.team = team;
    event.ruling = on ? Ruling::JokerTakenBack : Ruling::Joker;
    std::int32_t none = 0;
    // Adding 0 points reads the team's total and, for a team without points, also creates its line
    // in totals_.
    event.total = AddPoints(team, &none);
    Record(event);
    TellQuestion();
    return on ? JokerResult::TakenBack : JokerResult::Marked;
}

bool Round::OpenButtons(std::int64_t nowUs, std::int32_t nowMs) {
    if (state_ != QuestionState::Closed) return false;
    (void)nowMs;
    // Presses count from now: a button held since the reading is a false start, as one held
    // through a Reset, and an early presser's button is heard again.
    start_ = nowUs;
    // An early button still held is thus reported as new and becomes a false start. The team's
    // lockout time is left running, so it may be passed over until that ends.
    for (const EarlyPress& e : early_) shown_ &= ~ButtonMask[static_cast<std::size_t>(e.button)];
    state_ = QuestionState::Open;
    scoreboard_ = false;
    TellQuestion();
    return true;
}

// The pointer goes into places_ and is valid only until places are added or cleared.
const Place* Round::Answering() const {
    return state_ == QuestionState::Answering && answering_ < places_.size() ? &places_[answering_]
                                                                             : nullptr;
}

const Place* Round::RightAnswer() const {
    if (state_ != QuestionState::Ruled || rulings_.empty()) return nullptr;
    // Only RuleRight sets Ruled, and it adds its ruling just before, so the last ruling is the
    // right answer.
    return &places_[rulings_.back().place];
}

// These teams answered wrong and are out for the rest of the question, unlike the timed lockout
// after an early press.
bool Round::LockedOut(const std::string& team) const {
    return std::find(lockedTeams_.begin(), lockedTeams_.end(), team) != lockedTeams_.end();
}

void Round::Recognise(std::size_t place, std::int32_t nowMs) {
    state_ = QuestionState::Answering;
    answering_ = place;
    answeringSinceMs_ = nowMs;
    // With both marks cleared, PollClock gives the warning and the end again for this turn.
    warned_ = false;
    ended_ = false;
}

// Searches from the top of the ranking each time, passing over false starts, repeats and teams
// already ruled wrong. If nobody qualifies the state is left alone and the caller decides what
// follows.
bool Round::RecogniseNext(std::int32_t nowMs) {
    for (std::size_t k = 0; k < places_.size(); ++k) {
        const Place& p = places_[k];
        if (p.falseStart || p.teamRepeat || LockedOut(TeamOf(p))) continue;
        Recognise(k, nowMs);
        return true;
    }
    return false;
}

// `points` goes in as the wish and comes out as what was added. A total of 2147483600 plus 100
// stops at 2147483647, and `points` becomes 47.
std::int32_t Round::AddPoints(const std::string& team, std::int32_t* points) {
    const auto found = std::find_if(totals_.begin(), totals_.end(),
                                    [&team](const TeamScore& t) { return t.team == team; });
    TeamScore& t = found != totals_.end() ? *found : totals_.emplace_back(TeamScore{team, 0});
    // A total stops at the limit rather than wrap: the points written are those really added,
    // so the file's column still sums to its totals.
    const std::int64_t sum = std::int64_t{t.total} + *points;
    const std::int64_t held = std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    totalAtLimit_ = held != sum;
    *points = static_cast<std::int32_t>(held - t.total);
    t.total = static_cast<std::int32_t>(held);
    return t.total;
}

// Returns the points really added, after doubling and the limit; the rulings list keeps this value
// for the undo. With a joker, 5 points add 10, and the undo passes -10, which is not doubled
// again.
std::int32_t Round::Score(Ruling ruling, const std::string& team, int button, std::int32_t points) {
    ScoreEvent event;
    event.question = QuestionNumber();
    event.team = team;
    event.button = button;
    event.ruling = ruling;
    event.points = points;
    // A joker doubles what the round's answers bring; an undo takes back what was added.
    if ((ruling == Ruling::Right || ruling == Ruling::Wrong) && JokerOn(team)) {
        event.points = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{points} * 2, std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::max()));
    }
    event.total = AddPoints(team, &event.points);
    scoredQuestion_ = event.question;
    Record(event);
    return event.points;
}

bool Round::RuleRight(std::int32_t nowMs) {
    (void)nowMs;
    const Place* p = Answering();
    if (p == nullptr) return false;
    const std::int32_t added = Score(Ruling::Right, TeamOf(*p), p->button, PointsRight());
    rulings_.push_back({Ruling::Right, answering_, added});
    state_ = QuestionState::Ruled;
    scoreboard_ = true;
    TellQuestion();
    return true;
}

bool Round::RuleWrong(std::int32_t nowMs) {
    const Place* p = Answering();
    if (p == nullptr) return false;
    const std::int32_t added = Score(Ruling::Wrong, TeamOf(*p), p->button, PointsWrong());
    rulings_.push_back({Ruling::Wrong, answering_, added});
    // The team must be locked before RecogniseNext runs, or the same place would be given the turn
    // again.
    lockedTeams_.push_back(TeamOf(*p));
    // With nobody left in the ranking the question is open again, and TakeReport gives the turn to
    // the next eligible press.
    if (!RecogniseNext(nowMs)) state_ = QuestionState::Open;
    TellQuestion();
    return true;
}

// Takes rulings back one at a time, the latest first, within the current question. If A was wrong
// and B now has the turn, A gets it back; B keeps its place and follows if A is ruled wrong again.
bool Round::UndoRuling(std::int32_t nowMs) {
    if (rulings_.empty()) return false;
    const RulingMade last = rulings_.back();
    rulings_.pop_back();
    const Place& p = places_[last.place];
    Score(Ruling::Undo, TeamOf(p), p.button, -last.points);
    if (last.ruling == Ruling::Wrong) {
        const auto it = std::find(lockedTeams_.begin(), lockedTeams_.end(), TeamOf(p));
        if (it != lockedTeams_.end()) lockedTeams_.erase(it);
    }
    // The team the ruling was about answers again, its clock from the start.
    Recognise(last.place, nowMs);
    scoreboard_ = false;
    TellQuestion();
    return true;
}

// A correction is not put in the rulings list, so UndoRuling passes it by; a joker does not double
// it. To reverse one, correct by the opposite amount.
bool Round::CorrectScore(const std::string& team, std::int32_t points) {
    if (team.empty() || points == 0) return false;
    Score(Ruling::Correction, team, 0, points);
    TellQuestion();
    return true;
}

std::int32_t Round::ClockLeftMs(std::int32_t nowMs) const {
    if (!ClockRuns()) return 0;
    // With 10 seconds, recognised at 50000 ms, 6500 is left at 53500. The result stops at 0, which
    // is also what a clock that is not running gives.
    return std::max(settings_.answerSeconds * 1000 - (nowMs - answeringSinceMs_), 0);
}

// To be called repeatedly while a team answers; each sound is returned at most once per turn. The
// end of the time does not rule the answer: the state stays as it is until the host decides.
ClockSound Round::PollClock(std::int32_t nowMs) {
    if (!ClockRuns() || ended_) return ClockSound::None;
    const std::int32_t left = ClockLeftMs(nowMs);
    if (left <= 0) {
        // Setting both marks means a poll that comes too late for the warning gives the end sound
        // alone.
        ended_ = warned_ = true;
        return ClockSound::End;
    }
    // The warning comes at 3 seconds, or halfway if the clock is shorter than 6: for 10 seconds at
    // 3000 ms left, for 4 seconds at 2000.
    const std::int32_t warnAt = std::min(3000, settings_.answerSeconds * 1000 / 2);
    if (!warned_ && left <= warnAt) {
        warned_ = true;
        return ClockSound::Warning;
    }
    return ClockSound::None;
}

// The count goes back to 0 when a press is entered as a place or a new question begins.
void Round::NoteUnreadPress(std::int32_t nowMs) {
    (void)nowMs;
    ++unreadPresses_;
    for (RoundObserver* o : observers_) o->PressUnread(*this);
    TellQuestion();
}

void Round::ToggleScoreboard() {
    scoreboard_ = !scoreboard_;
    TellQuestion();
}

void Round::ShowRollCall(RollCallBoard board) {
    rollCall_ = std::move(board);
    rollCallShown_ = true;
    TellQuestion();
}

void Round::HideRollCall() {
    if (!rollCallShown_) return;
    rollCallShown_ = false;
    rollCall_ = {};
    TellQuestion();
}

std::vector<TeamScore> Round::Standings() const {
    std::vector<TeamScore> sorted = totals_;
    // The stable sort leaves teams with equal totals in the order they came into totals_, so they
    // do not change places between calls.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TeamScore& a, const TeamScore& b) { return a.total > b.total; });
    return sorted;
}

}  // namespace zebbo
