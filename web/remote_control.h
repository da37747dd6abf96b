// The host's phone as a remote: the commands of the host's keys, given over the web view's
// /host/command by the page at /host, and the code that lets them in.
//
// The code is 128 random bits from the system's generator, written as 32 hex digits; it is
// shown on the host's screen only (with the address of the page, the code in the fragment,
// which a browser never sends). A new code revokes the old one at once. A code is compared
// in constant time; a peer that sends wrong codes gets kFreeTries tries, then waits longer
// after each further one (a peer's wait never holds up another's: the host's phone goes on
// while a neighbour guesses). Every wrong code is noted once, never the code itself.
//
// A command goes through the same round methods as the keys, so it is written to the scores
// file before anyone is told. It names the question, its state, the team that answers and
// whether the scoreboard shows, as the phone saw them: when any of these has changed since
// (the host's key, another phone, a press), the command is refused with the reason, so that
// two commands that cross never apply twice.
//
// No network here: the web view hands over what arrived. Thread: the user-interface thread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>

#include "round/round.h"

namespace zebbo {

class RemoteControl {
  public:
    static constexpr int kFreeTries = 5;
    static constexpr std::int32_t kFirstWaitMs = 1000;
    static constexpr std::int32_t kLongestWaitMs = 60000;
    // Peers remembered for their wrong codes; past that the oldest is forgotten.
    static constexpr std::size_t kMaxPeers = 256;
    static constexpr qint64 kMaxCommandBytes = 1024;
    static constexpr int kMaxTeamBytes = 64;

    struct Hooks {
        // Opens the buttons (the main window: it hands the scanner the round's new mask).
        std::function<void()> openButtons;
        // The host's Reset: the next question.
        std::function<void()> nextQuestion;
        // A line for the press log and standard error (a wrong code, a new code).
        std::function<void(const QString&)> note;
        // Around each command carried out: true before, false after (the scores file's "by").
        std::function<void(bool remote)> giving;
        // The code changed (the host's screen shows the new one).
        std::function<void()> codeChanged;
    };

    struct Answer {
        int status = 200;  // 200, or the 4xx that refused it
        QString message;   // for the phone
    };

    RemoteControl(Round& round, Hooks hooks);

    // The code now: 32 lower-case hex digits.
    const QByteArray& Code() const { return code_; }
    // A new code; the old one is refused from now on.
    void NewCode();

    // The code a request sent (codes: how many headers carried one) from peer at nowMs:
    // status 200 when it is the current one.
    Answer Admit(const QByteArray& code, int codes, const QHostAddress& peer, std::int32_t nowMs);
    // An admitted command's body (JSON): carried out, or refused with the reason.
    Answer Execute(const QByteArray& body, std::int32_t nowMs);

  private:
    void MakeCode();

    struct Peer {
        int wrong = 0;
        std::int32_t waitUntilMs = 0;
        std::int32_t lastMs = 0;
    };

    Round& round_;
    Hooks hooks_;
    QByteArray code_;
    std::map<QByteArray, Peer> peers_;
};

// Equal in a time that depends on the expected text's length alone.
bool SameCode(const QByteArray& expected, const QByteArray& given);

}  // namespace zebbo
