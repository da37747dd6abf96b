// The host's panel under the main window's list: what the room is told, as the host needs it at
// a glance, rendered from the same screen model as the audience window and the web page
// (round/screen_model.h): the question's number with the headline and the answer clock, the
// room's places with their marks, the early presses and false starts by name, the teams ruled
// wrong, the scores while the scoreboard is up, a restored night, and warnings that would
// otherwise go to standard error only (the web port busy, no sound output, scores kept in
// memory only). It has a fixed size: a long line is cut short with "…" and shown whole in its
// hint, so the main window never grows.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "round/round.h"
#include "round/screen_model.h"

namespace zebbo {

class HostPanel : public QWidget, public RoundObserver {
    Q_OBJECT
  public:
    static constexpr int kWidth = 602;  // the main window's list and its margins
    static constexpr int kHeight = 124;

    // Shows `round`, which must outlive the panel.
    explicit HostPanel(Round& round, QWidget* parent = nullptr);
    ~HostPanel() override;

    // A warning for the rest of the night, in red.
    void AddWarning(const QString& warning);
    // The last command's message (a new night's file), until the next question.
    void SetNote(const QString& note);
    // What the scores file has to tell the host, read at every change: in red, the newest in
    // the panel and all of them in its hint.
    void SetScoresWarnings(std::function<QStringList()> warnings);

    // The lines as shown, whole, one a line (tests).
    QString Text() const;
    const ScreenModel& Shown() const { return shown_; }

    QLabel* Headline;  // "Vraag 6 · Team 5 antwoordt · 7 s"
    QLabel* Places;    // the room's places with their marks
    QLabel* Notices;   // early presses, false starts, wrong teams, an unread press
    QLabel* Scores;    // the scores while the scoreboard is up; a restored night
    QLabel* Warnings;  // red: what the host must know about the program

    void PlacesEntered(const Round& round, std::size_t first) override;
    void RoundCleared(const Round& round) override;
    void BusStateChanged(const Round& round) override;
    void ConnectionChanged(const Round& round) override;
    void QuestionChanged(const Round& round) override;

  public slots:
    // A tick of the host's timer: the language may have changed.
    void Refresh();
    void Render();
    void Render(std::int32_t nowMs);

  private:
    void SetLine(QLabel* label, const QString& text);

    Round& round_;
    ScreenModel shown_;
    QStringList warnings_;
    std::function<QStringList()> scoresWarnings_;
    QString note_;
    std::int32_t language_ = -1;
};

}  // namespace zebbo
