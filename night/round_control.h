// The host's rounds and jokers: R starts a round (its name, its points, whether jokers count),
// J marks a team's joker on it or takes it back; both are on the question strip too, with
// "Night report…" (report/night_report.h) from the scores file and the press log. The
// round (round/round.h) decides what is allowed; this only asks the host and says why not.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

class QAction;
class QEvent;
class QMainWindow;
class QToolBar;
class QWidget;

namespace zebbo {

class Round;
enum class JokerResult : std::uint8_t;

enum class RoundKey : std::uint8_t { None, StartRound, Joker };

// R and J without Ctrl or Alt (Shift and the keypad allowed, as the question's keys).
RoundKey KeyOfRound(int key, Qt::KeyboardModifiers modifiers);

// The host's words for a joker that could not be marked, in `language` (empty when it was).
QString JokerRefusal(JokerResult result, std::int32_t language);

class RoundControl : public QObject {
    Q_OBJECT
  public:
    // Adds its commands to strip; keys count in the host's window and the audience window.
    // scoresPath and logPath are the night's files the report reads (logPath may be empty).
    RoundControl(QMainWindow* host, QWidget* audience, Round& round, QToolBar* strip,
                 QString scoresPath = {}, QString logPath = {});
    ~RoundControl() override;

    void StartRound();
    void PlayJoker();
    // "Night report…": the report of the night so far, as HTML or PDF where the host says.
    void WriteReport();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Name();

    QMainWindow* host_;
    QWidget* audience_;
    Round& round_;
    QAction* start_;
    QAction* joker_;
    QAction* report_;
    QString scoresPath_;
    QString logPath_;
};

}  // namespace zebbo
