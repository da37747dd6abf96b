/*
 * Runs the roll call from the host's side: each button is to be pressed once, and the findings go
 * to a panel over the list, to the round and to the log. F2, Esc and the strip's command lead to
 * Start and Stop, while the host's timer drives Tick, which feeds a fresh contact snapshot to
 * rollCall_. Ranking is paused from Start until Finish, which both ways of ending a run pass
 * through. shown_ outlasts the run, so the result stays up until it is closed. Outside a roll call
 * the same Tick reports buttons that drop out while held.
 */
#include "night/roll_call_control.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "night/audience_window.h"
#include "night/host_panel.h"
#include "night/press_log.h"
#include "night/question_control.h"
#include "state/contacts.h"
#include "state/program_state.h"
#include "state/rom_text.h"

namespace zebbo {
namespace {

// The roll call's texts, for the main window and the audience window.
struct RollCallTexts {
    const char* command;   // the strip's command
    const char* ready;     // formatted with the ready rows and all rows, once it has ended
    const char* counting;  // the same, while it runs: the one line the room sees at first
    const char* running;   // what the teams do, while it runs
    const char* ended;
    const char* notSeen;
    const char* stuck;
    const char* flaky;    // formatted with the drops
    const char* unknown;  // formatted with the chip's number
    // The status line, when a button drops out while held during the night: formatted with
    // the button and its team.
    const char* flakyNight;
};

constexpr RollCallTexts kDutchRollCallTexts{
    "App\u00e8l (F2)",
    "%1 / %2 gereed",
    "Druk \u00e9\u00e9n keer op elke knop: %1 / %2",
    "App\u00e8l: de teams drukken \u00e9\u00e9n voor \u00e9\u00e9n op hun knop \u2013 Esc stopt",
    "App\u00e8l klaar \u2013 Esc sluit",
    "niet gezien",
    "blijft ingedrukt",
    "hapert: %1\u00d7 weggevallen tijdens het indrukken",
    "onbekende chip %1",
    "Knop %1 (%2) hapert: weggevallen tijdens het indrukken",
};

constexpr RollCallTexts kEnglishRollCallTexts{
    "Roll call (F2)",
    "%1 / %2 ready",
    "Press each button once: %1 / %2",
    "Roll call: the teams press their buttons one by one \u2013 Esc stops",
    "Roll call done \u2013 Esc closes",
    "not seen",
    "stuck",
    "flaky: dropped out %1\u00d7 while held",
    "unknown chip %1",
    "Button %1 (%2) is flaky: it dropped out while held",
};

const RollCallTexts& RollCallTextsFor(std::int32_t language) {
    return language == 0 ? kDutchRollCallTexts : kEnglishRollCallTexts;
}

// The number indexes ButtonTable directly, so it has to lie within the table; FindingLines deals
// with button 0 before it calls this.
QString TeamText(int button) {
    const std::string team = TeamOf(ButtonTable[static_cast<std::size_t>(button)], button);
    return QString::fromUtf8(team.data(), static_cast<qsizetype>(team.size()));
}

QFont PanelFont(int pixels, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* PanelLabel(QWidget* parent, int pixels, bool bold, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setFont(PanelFont(pixels, bold));
    // Under the label's automatic format, a name with tags in it could be shown as markup instead
    // of as written.
    label->setTextFormat(Qt::PlainText);  // team names come from config.txt
    // FitLines measures with word wrap as well; the two have to agree, or the size it picks would
    // not suit the label.
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

RollCallControl::RollCallControl(Round& round, Wiring wiring)
    : round_(round), w_(std::move(wiring)) {
    command_ = w_.strip->addAction(QString());
    command_->setObjectName(QStringLiteral("rollCall"));
    // One command does both: it stops a roll call that runs and otherwise starts a new one, also
    // when an old result is still on show.
    connect(command_, &QAction::triggered, this, [this] { Running() ? Stop() : Start(); });
    // The action just added has a tool button of its own, which could take the focus and then the
    // Space meant to open the buttons. Only direct children of the strip are changed, not widgets
    // inside them.
    for (QWidget* w : w_.strip->findChildren<QWidget*>())
        if (w->parentWidget() == w_.strip) w->setFocusPolicy(Qt::NoFocus);

    // Over the list, the same size: the list itself is left as the round has it.
    QWidget* list = w_.list;
    panel_ = new QWidget(list->parentWidget());
    panel_->setObjectName(QStringLiteral("RollCallPanel"));
    panel_->setGeometry(list->geometry());
    panel_->setAutoFillBackground(true);
    QPalette white = panel_->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel_->setPalette(white);
    auto* layout = new QVBoxLayout(panel_);
    // FitLines counts on these margins: its 24 pixels of width are the 12 on the left and the 12
    // on the right.
    layout->setContentsMargins(12, 8, 12, 8);
    heading_ = PanelLabel(panel_, 44, true, QColor(0, 128, 0));
    heading_->setAlignment(Qt::AlignCenter);
    lines_ = PanelLabel(panel_, 22, false, Qt::black);
    lines_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(heading_);
    layout->addWidget(lines_, 1);
    panel_->hide();

    connect(w_.tick, &QTimer::timeout, this, &RollCallControl::Tick);
    qApp->installEventFilter(this);
    // One tick at once gives the command its text, without waiting for the timer.
    Tick();
}

RollCallControl::~RollCallControl() {
    // The panel and the command are left to their Qt parents; only the application's link to this
    // object has to be cut here.
    qApp->removeEventFilter(this);
}

bool RollCallControl::eventFilter(QObject* watched, QEvent* event) {
    const QKeyEvent* key = KeyInWindows(watched, event, w_.host, w_.audience);
    if (key == nullptr) return QObject::eventFilter(watched, event);
    // Only the bare keys count, so a combination such as Alt+F2 goes on to whoever wants it.
    if (key->modifiers() != Qt::NoModifier) return QObject::eventFilter(watched, event);
    const bool f2 = key->key() == Qt::Key_F2;
    // Esc is taken only while the panel is up; at other times it keeps its usual meaning in both
    // windows.
    const bool escape = key->key() == Qt::Key_Escape && shown_;
    if (!f2 && !escape) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // ours, not a shortcut's
        return true;
    }
    if (key->isAutoRepeat()) return true;
    // Esc during a run stops it and leaves the result up, and a second Esc closes the panel. F2 on
    // a finished result starts a new roll call instead.
    if (f2 && !Running())
        Start();
    else
        Stop();
    return true;
}

// The key and the command come here only when no roll call runs, so each pause of the ranking is
// matched by one release in Finish.
void RollCallControl::Start() {
    rollCall_.Begin(ReadContacts(), ButtonTable);
    if (w_.pauseRanking) w_.pauseRanking(true);
    shown_ = true;
    Show();
}

// Works in two steps: the first call ends the run and keeps the result on show, the next one takes
// it off the host's panel and the round. End comes before Finish, because Show picks its texts by
// Running().
void RollCallControl::Stop() {
    if (Running()) {
        rollCall_.End();
        Finish();
        return;
    }
    shown_ = false;
    panel_->hide();
    round_.HideRollCall();
}

// Reached from Stop and from Tick, when Update says the roll call is done. The log gets one line
// with the count, such as "roll call: 18 / 20 ready", and then one line for each finding; button 0
// marks the count as belonging to no button.
void RollCallControl::Finish() {
    if (w_.pauseRanking) w_.pauseRanking(false);
    if (w_.log != nullptr) {
        const Round& round = round_;
        w_.log->NoteButton(round, 0, {},
                           "roll call: " + std::to_string(rollCall_.ReadyCount()) + " / " +
                               std::to_string(rollCall_.RowCount()) + " ready");
        for (const RollCallFinding& f : rollCall_.Findings())
            w_.log->NoteButton(round, f.button, f.team, "roll call: " + FindingWords(f));
    }
    Show();
}

void RollCallControl::Tick() {
    const RollCallTexts& t = RollCallTextsFor(Settings.language);
    const QString command = QString::fromUtf8(t.command);
    if (command_->text() != command) command_->setText(command);
    const ContactSnapshot now = ReadContacts();
    // Drops during a roll call are its own findings, not news of the night.
    const std::vector<int> turned = flaky_.Take(now);
    if (Running()) {
        if (rollCall_.Update(now))
            Finish();
        else
            Show();
        // The buttons in turned are let go here. Take ran before this branch, in a roll call too,
        // so that its view of the contacts keeps up with every tick.
        return;
    }
    for (const int j : turned) {
        const std::string team = TeamOf(ButtonTable[j], j);
        if (w_.log != nullptr)
            w_.log->NoteButton(round_, j, team,
                               "flaky: dropped out while held (" +
                                   std::to_string(now.buttons[j].drops) + " drops so far)");
        // The note keeps the language it was made in, even when the setting changes later. Unlike
        // the log line, it leaves out the number of drops.
        notes_ << QString::fromUtf8(t.flakyNight).arg(j).arg(TeamText(j));
        if (w_.panel != nullptr) w_.panel->AddWarning(notes_.back());
    }
}

QStringList RollCallControl::FindingLines() const {
    const RollCallTexts& t = RollCallTextsFor(Settings.language);
    QStringList lines;
    for (const RollCallFinding& f : rollCall_.Findings()) {
        // While it runs, a button not seen yet is no news: the count says how many are left.
        if (Running() && f.fault == RollCallFault::NotSeen) continue;
        QString what;
        switch (f.fault) {
            case RollCallFault::NotSeen:
                what = QString::fromUtf8(t.notSeen);
                break;
            case RollCallFault::Stuck:
                what = QString::fromUtf8(t.stuck);
                break;
            case RollCallFault::Flaky:
                what = QString::fromUtf8(t.flaky).arg(f.drops);
                break;
            case RollCallFault::Unknown:
                what = QString::fromUtf8(t.unknown).arg(
                    QString::fromLatin1(RomIdText(f.rom, RomTextForm::File)));
                break;
        }
        // A finding without a button has no team to look up, so it stands alone; the others read
        // like "7  Team: stuck".
        if (f.button == 0)
            lines << what;
        else
            lines << QStringLiteral("%1  %2: %3").arg(f.button).arg(TeamText(f.button), what);
    }
    return lines;
}

// Fills the panel and hands the same heading and findings to the round. The line that tells what
// the teams do, or that the roll call has ended, stays on the host's panel.
void RollCallControl::Show() {
    if (!shown_) return;
    const RollCallTexts& t = RollCallTextsFor(Settings.language);
    const QString heading = QString::fromUtf8(Running() ? t.counting : t.ready)
                                .arg(rollCall_.ReadyCount())
                                .arg(rollCall_.RowCount());
    const QStringList findings = FindingLines();
    heading_->setText(heading);
    lines_->setText(QString::fromUtf8(Running() ? t.running : t.ended) + QStringLiteral("\n\n") +
                    findings.join(QLatin1Char('\n')));
    // This has to follow both setText calls, since it measures the new heading and the new lines.
    FitLines();
    panel_->show();
    panel_->raise();
    // Raising the panel would cover this widget, so it is put back on top each time.
    if (w_.onTop != nullptr && w_.onTop->isVisible()) w_.onTop->raise();
    Round::RollCallBoard board;
    board.running = Running();
    board.heading = heading.toStdString();
    for (const QString& line : findings) board.lines.push_back(line.toStdString());
    round_.ShowRollCall(std::move(board));
}

void RollCallControl::FitLines() {
    // Twenty findings do not fit the list's box at 22 pixels: the text gets smaller rather than
    // losing its last lines (down to 9 pixels, where twenty-two lines still fit).
    const int room = panel_->height() - heading_->sizeHint().height() - 24;
    QFont font = lines_->font();
    // The search starts at 22 on each call, so the text grows back when findings disappear. At 9
    // the loop ends whether the text fits or not.
    for (int pixels = 22; pixels >= 9; --pixels) {
        font.setPixelSize(pixels);
        // The height of 10000 only leaves the text free to grow downwards; the width is what makes
        // it wrap.
        const QRect needed =
            QFontMetrics(font).boundingRect(QRect(0, 0, panel_->width() - 24, 10000),
                                            Qt::AlignLeft | Qt::TextWordWrap, lines_->text());
        if (needed.height() <= room || pixels == 9) break;
    }
    lines_->setFont(font);
}

// Gives the texts as last set, also while the panel is hidden.
QString RollCallControl::HostText() const {
    return heading_->text() + QLatin1Char('\n') + lines_->text();
}

}  // namespace zebbo
