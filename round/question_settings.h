// How the host runs a question beyond ranking the presses: whether the buttons open only after
// the question is read, the answer clock, and the points. The defaults leave the program as it
// always was: buttons always open, no clock, one point for a right answer and none taken for a
// wrong one.
#pragma once

#include <cstdint>
#include <string>

namespace zebbo {

struct QuestionSettings {
    // The buttons are closed while the host reads; a press then is early, and Space opens them.
    bool openAfterReading = false;
    // After an early press, that team's presses are ignored for this long.
    std::int32_t earlyLockoutMs = 250;
    // The answer clock, in whole seconds from the moment a team is recognised; 0: no clock.
    std::int32_t answerSeconds = 0;
    std::int32_t pointsRight = 1;
    std::int32_t pointsWrong = 0;  // added on a wrong answer: 0, or a penalty such as -5
    // Each team may play this many jokers a night (its points in one round count double); 0:
    // no jokers. A round the host starts offers these points, which it may change.
    std::int32_t jokersPerTeam = 1;

    bool operator==(const QuestionSettings&) const = default;
};

// The largest values the settings take (the file and the command line refuse larger ones).
inline constexpr std::int32_t kMaxAnswerSeconds = 3600;
inline constexpr std::int32_t kMaxEarlyLockoutMs = 10000;
inline constexpr std::int32_t kMaxPoints = 1000000;
inline constexpr std::int32_t kMaxJokers = 99;

// One change of a team's score, as the scores file keeps it, one line each.
enum class Ruling : std::uint8_t {
    Right,       // the answering team was right
    Wrong,       // the answering team was wrong
    Undo,        // the last ruling taken back (its points subtracted again)
    Correction,  // the host changed a team's score by hand
    // Not a change of score: the host started a round (team: its name; points: the points for
    // a right answer in it; total: for a wrong one)...
    RoundStart,
    RoundStartNoJokers,  // ... in which jokers do not count
    Joker,               // a team's joker on the current round (points 0, total unchanged)
    JokerTakenBack,      // that joker taken back before the round's first ruling
};

// "right", "wrong", "undo", "correction", "round", "joker"...: the ruling column of the scores
// file.
inline const char* RulingWord(Ruling ruling) {
    switch (ruling) {
        case Ruling::Right:
            return "right";
        case Ruling::Wrong:
            return "wrong";
        case Ruling::Undo:
            return "undo";
        case Ruling::Correction:
            return "correction";
        case Ruling::RoundStart:
            return "round";
        case Ruling::RoundStartNoJokers:
            return "round without jokers";
        case Ruling::Joker:
            return "joker";
        case Ruling::JokerTakenBack:
            return "joker taken back";
    }
    return "right";
}

inline bool StartsRound(Ruling ruling) {
    return ruling == Ruling::RoundStart || ruling == Ruling::RoundStartNoJokers;
}

struct ScoreEvent {
    int question = 0;  // the question's number (the round's)
    std::string team;  // UTF-8, as ButtonTable holds it
    int button = 0;    // 1..20; 0 for a correction
    Ruling ruling = Ruling::Right;
    std::int32_t points = 0;  // what this event adds to the team's total (may be negative)
    std::int32_t total = 0;   // the team's total after it
};

// Where the round writes each score event before any view shows it (the scores file). Record
// returns false when the event could not be made durable; the round keeps it in memory anyway.
// Keeping says whether the next event can be made durable at all (false: the file could not be
// opened, and the night is in memory only from its start).
class ScoreRecord {
  public:
    virtual ~ScoreRecord() = default;
    virtual bool Record(const ScoreEvent& event) = 0;
    virtual bool Keeping() const { return true; }
};

}  // namespace zebbo
