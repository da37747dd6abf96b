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
#include "night/host_panel.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace zebbo {
namespace {

struct StripTexts {
    const char* strip;
    const char* open;
    const char* right;
    const char* wrong;
    const char* undo;
    const char* scores;
    const char* correct;
    const char* newNight;
    const char* correctTeam;
    const char* correctPoints;
    const char* newNightAsk;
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
    "Team:",
    "Punten erbij (min: eraf):",
    "De stand van vanavond wordt opzij gezet en de nieuwe avond begint op 0. Doorgaan?",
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
    "Team:",
    "Points to add (minus: take off):",
    "Tonight's scores are moved aside and the new night starts at 0. Go on?",
};

const StripTexts& StripTextsFor(std::int32_t language) {
    return language == 0 ? kDutchStrip : kEnglishStrip;
}

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QuestionKey KeyOfQuestion(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers others = modifiers & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (others == Qt::ControlModifier && key == Qt::Key_Z) return QuestionKey::Undo;
    if (others != Qt::NoModifier) return QuestionKey::None;
    switch (key) {
        case Qt::Key_Space:
        case Qt::Key_B:
        case Qt::Key_Period:
            return QuestionKey::Open;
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

QuestionControl::QuestionControl(QMainWindow* host, AudienceWindow* audience, HostPanel* panel,
                                 Round& round, SoundOutput* output, bool sound, Hooks hooks)
    : host_(host),
      audience_(audience),
      panel_(panel),
      round_(round),
      output_(output),
      sound_(sound),
      hooks_(std::move(hooks)),
      strip_(new QToolBar(host)),
      clock_(new QTimer(this)) {
    strip_->setObjectName(QStringLiteral("QuestionStrip"));
    strip_->setMovable(false);
    strip_->setFloatable(false);
    strip_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The strip's buttons never take the keyboard: Space must open the buttons, not click one.
    strip_->setFocusPolicy(Qt::NoFocus);
    const std::pair<QuestionKey, const char*> commands[] = {{QuestionKey::Open, "open"},
                                                            {QuestionKey::Right, "right"},
                                                            {QuestionKey::Wrong, "wrong"},
                                                            {QuestionKey::Undo, "undo"},
                                                            {QuestionKey::Scores, "scores"}};
    for (const auto& [key, name] : commands) {
        QAction* action = strip_->addAction(QString());
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, k = key] { Do(k); });
    }
    strip_->addSeparator();
    QAction* correct = strip_->addAction(QString());
    correct->setObjectName(QStringLiteral("correct"));
    connect(correct, &QAction::triggered, this, &QuestionControl::Correct);
    QAction* night = strip_->addAction(QString());
    night->setObjectName(QStringLiteral("newNight"));
    connect(night, &QAction::triggered, this, &QuestionControl::NewNight);
    for (QToolButton* button : strip_->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    host->addToolBar(Qt::BottomToolBarArea, strip_);

    connect(clock_, &QTimer::timeout, this, [this] { Tick(MillisecondClock()); });
    qApp->installEventFilter(this);
    round_.AddObserver(this);
    ShowLabels();
}

QuestionControl::~QuestionControl() {
    round_.RemoveObserver(this);
    qApp->removeEventFilter(this);
}

const QKeyEvent* KeyInWindows(QObject* watched, QEvent* event, const QWidget* host,
                              const QWidget* audience) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return nullptr;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return nullptr;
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
    if (!key->isAutoRepeat()) Do(what);
    return true;
}

void QuestionControl::Do(QuestionKey key) {
    const std::int32_t now = MillisecondClock();
    switch (key) {
        case QuestionKey::Open:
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
            round_.ToggleScoreboard();
            break;
        case QuestionKey::None:
            break;
    }
}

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
    if (!ok || team.isEmpty()) return;
    const int points = QInputDialog::getInt(host_, QString::fromUtf8(t.correct),
                                            QString::fromUtf8(t.correctPoints), 0, -kMaxPoints,
                                            kMaxPoints, 1, &ok);
    if (!ok) return;
    round_.CorrectScore(team.toStdString(), points);
}

void QuestionControl::NewNight() {
    if (!hooks_.newNight) return;
    const StripTexts& t = StripTextsFor(Settings.language);
    if (QMessageBox::question(host_, QString::fromUtf8(t.newNight),
                              QString::fromUtf8(t.newNightAsk)) != QMessageBox::Yes)
        return;
    const QString note = hooks_.newNight();
    if (panel_ != nullptr) panel_->SetNote(note);
}

void QuestionControl::QuestionChanged(const Round&) {
    if (round_.ClockRuns()) {
        if (!clock_->isActive()) clock_->start(100);
    } else {
        clock_->stop();
    }
    ShowLabels();
}

void QuestionControl::Tick(std::int32_t nowMs) {
    const ClockSound sound = round_.PollClock(nowMs);
    // The clock speaks through the buzzer: a soft beep to warn, the buzz at the end.
    if (sound != ClockSound::None && sound_ && output_ != nullptr)
        output_->Play(sound == ClockSound::End ? BuzzerSound::FirstPress : BuzzerSound::LaterPress);
    if (audience_ != nullptr) audience_->ShowClock(nowMs);
    if (panel_ != nullptr) panel_->Render(nowMs);
}

void QuestionControl::ShowLabels() {
    const StripTexts& t = StripTextsFor(Settings.language);
    strip_->setWindowTitle(QString::fromUtf8(t.strip));
    const char* const labels[] = {t.open,   t.right,   t.wrong,   t.undo,
                                  t.scores, t.correct, t.newNight};
    const char* const names[] = {"open", "right", "wrong", "undo", "scores", "correct", "newNight"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (QAction* a = strip_->findChild<QAction*>(QString::fromLatin1(names[i])))
            a->setText(QString::fromUtf8(labels[i]));
}

}  // namespace zebbo
