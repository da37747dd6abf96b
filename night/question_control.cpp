/*
 * Turns the host's keys and clicks into calls on the round and sums up the result in one status
 * line. Keys come in through an application-wide event filter and clicks through the strip's
 * actions; the five question commands meet in Do, whichever way they came. Corrections and a new
 * night have dialogs of their own. The round reports back as an observed object, and its
 * notifications start or stop the clock's timer and redraw the line. ShowStatus rebuilds the whole
 * strip from the round, the hooks and note_, so the other methods only change state and then call
 * it.
 */
#include "night/question_control.h"

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "night/audience_window.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace zebbo {
namespace {

// Both tables below are filled by position. A field that is added or moved here has to be added or
// moved in the Dutch and the English table alike, and the compiler does not notice two texts that
// changed places.
struct StripTexts {
    const char* strip;
    const char* open;
    const char* right;
    const char* wrong;
    const char* undo;
    const char* scores;
    const char* correct;
    const char* newNight;
    const char* closed;
    const char* openNow;
    const char* answers;  // the team's name, then the seconds left (or nothing)
    const char* ruledRight;
    const char* unsaved;  // formatted with the file
    const char* correctTeam;
    const char* correctPoints;
    const char* newNightAsk;
    const char* atLimit;
};

constexpr StripTexts kDutchStrip{
    "Vraag",
    "Openen (Spatie)",
    "Goed (+)",
    "Fout (\u2212)",
    "Terug (Ctrl+Z)",
    "Stand (S)",
    "Correctie\u2026",
    "Nieuwe avond\u2026",
    "Dicht: vraag voorlezen, Spatie opent de knoppen",
    "Knoppen open",
    "Aan de beurt: %1%2",
    "Goed: %1",
    "Punten NIET opgeslagen in %1: alleen in het geheugen",
    "Team:",
    "Punten erbij (min: eraf):",
    "De stand van vanavond wordt opzij gezet en de nieuwe avond begint op 0. Doorgaan?",
    "Totaal op de grens: de punten erboven tellen niet",
};

constexpr StripTexts kEnglishStrip{
    "Question",
    "Open (Space)",
    "Right (+)",
    "Wrong (\u2212)",
    "Undo (Ctrl+Z)",
    "Scores (S)",
    "Correction\u2026",
    "New night\u2026",
    "Closed: read the question, Space opens the buttons",
    "Buttons open",
    "Answering: %1%2",
    "Right: %1",
    "Scores NOT saved to %1: kept in memory only",
    "Team:",
    "Points to add (minus: take off):",
    "Tonight's scores are moved aside and the new night starts at 0. Go on?",
    "A total is at its limit: the points beyond it do not count",
};

// Language 0 is Dutch; every other value falls back to English, so an unexpected setting still
// gives a full set of texts.
const StripTexts& StripTextsFor(std::int32_t language) {
    return language == 0 ? kDutchStrip : kEnglishStrip;
}

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QuestionKey KeyOfQuestion(int key, Qt::KeyboardModifiers modifiers) {
    // Keypad and Shift are taken out before the test, so Ctrl+Shift+Z still undoes, while
    // Ctrl+Alt+Z leaves two modifiers and is no key of the question's.
    const Qt::KeyboardModifiers others = modifiers & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (others == Qt::ControlModifier && key == Qt::Key_Z) return QuestionKey::Undo;
    if (others != Qt::NoModifier) return QuestionKey::None;
    switch (key) {
        case Qt::Key_Space:
        case Qt::Key_B:
        case Qt::Key_Period:
            return QuestionKey::Open;
        // On a US layout + and = share one key, as do - and _, so a ruling works with or without
        // Shift.
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return QuestionKey::Right;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            return QuestionKey::Wrong;
        case Qt::Key_S:
            return QuestionKey::Scores;
        default:
            return QuestionKey::None;
    }
}

// The strip belongs to host and the timer to this object, through their Qt parents. The round is
// held by reference and not owned; it must outlive this object, because the destructor still calls
// it.
QuestionControl::QuestionControl(QMainWindow* host, AudienceWindow* audience, Round& round,
                                 SoundOutput* output, bool sound, Hooks hooks)
    : host_(host),
      audience_(audience),
      round_(round),
      output_(output),
      sound_(sound),
      hooks_(std::move(hooks)),
      strip_(new QToolBar(host)),
      status_(new QLabel(strip_)),
      clock_(new QTimer(this)) {
    strip_->setObjectName(QStringLiteral("QuestionStrip"));
    strip_->setMovable(false);
    strip_->setFloatable(false);
    strip_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The strip's buttons never take the keyboard: Space must open the buttons, not click one.
    strip_->setFocusPolicy(Qt::NoFocus);
    // The actions are made without a text. ShowStatus finds them again by these object names and
    // labels them, so a name changed here has to change there too.
    const std::pair<QuestionKey, const char*> commands[] = {{QuestionKey::Open, "open"},
                                                            {QuestionKey::Right, "right"},
                                                            {QuestionKey::Wrong, "wrong"},
                                                            {QuestionKey::Undo, "undo"},
                                                            {QuestionKey::Scores, "scores"}};
    for (const auto& [key, name] : commands) {
        QAction* action = strip_->addAction(QString());
        action->setObjectName(QString::fromLatin1(name));
        // The capture makes a copy of the command that outlives the loop; C++17 does not let a
        // lambda capture a structured binding by its plain name.
        connect(action, &QAction::triggered, this, [this, k = key] { Do(k); });
    }
    strip_->addSeparator();
    QAction* correct = strip_->addAction(QString());
    correct->setObjectName(QStringLiteral("correct"));
    connect(correct, &QAction::triggered, this, &QuestionControl::Correct);
    QAction* night = strip_->addAction(QString());
    night->setObjectName(QStringLiteral("newNight"));
    connect(night, &QAction::triggered, this, &QuestionControl::NewNight);
    strip_->addSeparator();
    strip_->addWidget(status_);
    // The tool bar's focus policy does not pass to the buttons it makes for its actions, so each
    // one is set here. This has to follow the last addAction, or later buttons would keep their
    // own policy.
    for (QToolButton* button : strip_->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    host->addToolBar(Qt::BottomToolBarArea, strip_);

    connect(clock_, &QTimer::timeout, this, [this] { Tick(MillisecondClock()); });
    // From here on events and notifications can arrive, and they end in ShowStatus; the strip, the
    // label and the timer have to exist by then.
    qApp->installEventFilter(this);
    round_.AddObserver(this);
    ShowStatus();
}

QuestionControl::~QuestionControl() {
    // Both links are cut before the members go, so neither the round nor the application calls
    // into an object that is half destroyed.
    round_.RemoveObserver(this);
    qApp->removeEventFilter(this);
}

const QKeyEvent* KeyInWindows(QObject* watched, QEvent* event, const QWidget* host,
                              const QWidget* audience) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return nullptr;
    // Qt also offers a key to the QWindow under the widget. Only the delivery to a widget counts,
    // so one press is not handled twice.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return nullptr;
    // A dialog is a window of its own, so an S or a Space typed in the correction dialog passes
    // through untouched. A null audience matches nothing, as window() is not null for a widget.
    const QWidget* window = widget->window();
    if (window != host && window != audience) return nullptr;
    return static_cast<const QKeyEvent*>(event);
}

bool QuestionControl::eventFilter(QObject* watched, QEvent* event) {
    const QKeyEvent* key = KeyInWindows(watched, event, host_, audience_);
    if (key == nullptr) return QObject::eventFilter(watched, event);
    const QuestionKey what = KeyOfQuestion(key->key(), key->modifiers());
    if (what == QuestionKey::None) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // ours, not a shortcut's
        return true;
    }
    // Repeats of a held key are swallowed without a command; otherwise holding + would send one
    // ruling after another.
    if (!key->isAutoRepeat()) Do(what);
    return true;
}

void QuestionControl::Do(QuestionKey key) {
    const std::int32_t now = MillisecondClock();
    // A message from NewNight stays up until the next command, even one that changes nothing in
    // the round.
    note_.clear();
    switch (key) {
        case QuestionKey::Open:
            // Only a closed question asks for the buttons, so a second Space while they are open
            // or a team is answering has no effect.
            if (round_.State() == QuestionState::Closed && hooks_.openButtons) hooks_.openButtons();
            break;
        case QuestionKey::Right:
            round_.RuleRight(now);
            break;
        case QuestionKey::Wrong:
            round_.RuleWrong(now);
            break;
        case QuestionKey::Undo:
            round_.UndoRuling(now);
            break;
        case QuestionKey::Scores:
            if (audience_ != nullptr) audience_->ToggleScores();
            break;
        case QuestionKey::None:
            break;
    }
    ShowStatus();
}

// Lists the teams that have a total first, then the teams of the buttons that are not in the list
// yet. A team with two buttons thus appears once, and a team with a total but no button can still
// be corrected.
void QuestionControl::Correct() {
    const StripTexts& t = StripTextsFor(Settings.language);
    QStringList teams;
    for (const TeamScore& s : round_.Totals()) teams << Utf8(s.team);
    for (int j = 1; j <= kButtonCount; ++j) {
        const QString team = Utf8(TeamOf(ButtonTable[j], j));
        if (!teams.contains(team)) teams << team;
    }
    bool ok = false;
    const QString team =
        QInputDialog::getItem(host_, QString::fromUtf8(t.correct), QString::fromUtf8(t.correctTeam),
                              teams, 0, false, &ok);
    // Each dialog sets ok anew, and the round is not touched until both were accepted.
    if (!ok || team.isEmpty()) return;
    const int points = QInputDialog::getInt(host_, QString::fromUtf8(t.correct),
                                            QString::fromUtf8(t.correctPoints), 0, -kMaxPoints,
                                            kMaxPoints, 1, &ok);
    if (!ok) return;
    round_.CorrectScore(team.toStdString(), points);
    ShowStatus();
}

void QuestionControl::NewNight() {
    if (!hooks_.newNight) return;
    const StripTexts& t = StripTextsFor(Settings.language);
    // Anything but Yes, closing the box included, leaves the night as it is.
    if (QMessageBox::question(host_, QString::fromUtf8(t.newNight),
                              QString::fromUtf8(t.newNightAsk)) != QMessageBox::Yes)
        return;
    // The note is assigned after the hook has returned, so a RoundCleared that arrives during the
    // hook cannot wipe it.
    note_ = hooks_.newNight();
    ShowStatus();
}

void QuestionControl::QuestionChanged(const Round&) {
    if (round_.ClockRuns()) {
        // Starting a running QTimer begins its interval again, so notifications in quick
        // succession would keep putting off the next tick.
        if (!clock_->isActive()) clock_->start(100);
    } else {
        clock_->stop();
    }
    ShowStatus();
}

void QuestionControl::RoundCleared(const Round&) {
    note_.clear();
    ShowStatus();
}

void QuestionControl::PlacesEntered(const Round&, std::size_t) {
    ShowStatus();
}

// Polls the clock before drawing, so the audience window and the strip show the state this tick
// led to. The poll also happens when the sound is off or there is no output; only the playing is
// skipped.
void QuestionControl::Tick(std::int32_t nowMs) {
    const ClockSound sound = round_.PollClock(nowMs);
    // The clock speaks through the buzzer: a soft beep to warn, the buzz at the end.
    if (sound != ClockSound::None && sound_ && output_ != nullptr)
        output_->Play(sound == ClockSound::End ? BuzzerSound::FirstPress : BuzzerSound::LaterPress);
    if (audience_ != nullptr) audience_->ShowClock(nowMs);
    ShowStatus();
}

QString QuestionControl::StatusText() const {
    return status_->text();
}

void QuestionControl::ShowStatus() {
    const StripTexts& t = StripTextsFor(Settings.language);
    // The main window's menu for showing and hiding tool bars lists the strip under this title.
    strip_->setWindowTitle(QString::fromUtf8(t.strip));
    // The two arrays run in parallel: labels[i] is the text for the action called names[i].
    const char* const labels[] = {t.open,   t.right,   t.wrong,   t.undo,
                                  t.scores, t.correct, t.newNight};
    const char* const names[] = {"open", "right", "wrong", "undo", "scores", "correct", "newNight"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (QAction* a = strip_->findChild<QAction*>(QString::fromLatin1(names[i])))
            a->setText(QString::fromUtf8(labels[i]));
    QString text;
    switch (round_.State()) {
        case QuestionState::Closed:
            text = QString::fromUtf8(t.closed);
            break;
        case QuestionState::Open:
            text = QString::fromUtf8(t.openNow);
            break;
        case QuestionState::Answering: {
            const Place* p = round_.Answering();
            // Seconds are rounded up, so 4001 ms shows 5, 4000 ms shows 4, and the last
            // millisecond still shows 1; 0 appears only when no time is left.
            const QString clock =
                round_.ClockRuns() ? QStringLiteral(" \u2013 %1 s")
                                         .arg((round_.ClockLeftMs(MillisecondClock()) + 999) / 1000)
                                   : QString();
            // Both values go into one arg call, which fills %1 and %2 together. With two calls in
            // a row, a team name that contains "%2" would swallow the clock.
            text = QString::fromUtf8(t.answers).arg(p ? Utf8(p->team) : QString(), clock);
            break;
        }
        case QuestionState::Ruled: {
            const Place* p = round_.RightAnswer();
            text = QString::fromUtf8(t.ruledRight).arg(p ? Utf8(p->team) : QString());
            break;
        }
    }
    if (!round_.ScoresKept())
        text += QStringLiteral("   ") + QString::fromUtf8(t.unsaved).arg(hooks_.scoresPath);
    if (round_.TotalAtLimit()) text += QStringLiteral("   ") + QString::fromUtf8(t.atLimit);
    // The scores file's own words, newest on the strip and all of them under the mouse.
    const QStringList warnings = hooks_.scoresWarnings ? hooks_.scoresWarnings() : QStringList();
    // With three warnings the line gets "(3) " and the last one; a single warning stands without a
    // number.
    if (!warnings.isEmpty())
        text += QStringLiteral("   ") +
                (warnings.size() > 1 ? QStringLiteral("(%1) ").arg(warnings.size()) : QString()) +
                warnings.last();
    // This is set without warnings too: an empty list joins to an empty text, which clears an
    // older tool tip.
    status_->setToolTip(warnings.join(QLatin1Char('\n')));
    if (!note_.isEmpty()) text += QStringLiteral("   ") + note_;
    status_->setText(text);
    QPalette palette = status_->palette();
    // Trouble with the scores turns the whole line red; a note alone does not.
    const bool alarm = !round_.ScoresKept() || round_.TotalAtLimit() || !warnings.isEmpty();
    palette.setColor(QPalette::WindowText, alarm ? QColor(200, 0, 0) : QColor(0, 0, 0));
    status_->setPalette(palette);
}

}  // namespace zebbo
