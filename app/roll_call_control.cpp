#include "app/roll_call_control.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/texts.h"
#include "app/zebbomain.h"
#include "dialogs/team_name.h"
#include "night/audience_window.h"
#include "night/press_log.h"
#include "night/question_control.h"
#include "state/contacts.h"
#include "state/program_state.h"
#include "state/rom_text.h"

namespace zebbo {
namespace {

QFont PanelFont(int pixels, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* PanelLabel(QWidget* parent, int pixels, bool bold, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setFont(PanelFont(pixels, bold));
    label->setTextFormat(Qt::PlainText);  // team names come from config.txt
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

RollCallControl::RollCallControl(TForm1* host, AudienceWindow* audience, QToolBar* strip,
                                 PressLog* log)
    : host_(host), audience_(audience), log_(log) {
    command_ = strip->addAction(QString());
    command_->setObjectName(QStringLiteral("rollCall"));
    connect(command_, &QAction::triggered, this, [this] { Running() ? Stop() : Start(); });
    note_ = new QLabel(strip);
    note_->setObjectName(QStringLiteral("FlakyNote"));
    note_->setTextFormat(Qt::PlainText);
    QPalette red = note_->palette();
    red.setColor(QPalette::WindowText, QColor(200, 0, 0));
    note_->setPalette(red);
    strip->addWidget(note_);
    for (QWidget* w : strip->findChildren<QWidget*>())
        if (w->parentWidget() == strip) w->setFocusPolicy(Qt::NoFocus);

    // Over the list, the same size: the list itself is left as the round has it.
    QWidget* list = host->ListBox1;
    panel_ = new QWidget(list->parentWidget());
    panel_->setObjectName(QStringLiteral("RollCallPanel"));
    panel_->setGeometry(list->geometry());
    panel_->setAutoFillBackground(true);
    QPalette white = panel_->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel_->setPalette(white);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(12, 8, 12, 8);
    heading_ = PanelLabel(panel_, 44, true, QColor(0, 128, 0));
    heading_->setAlignment(Qt::AlignCenter);
    lines_ = PanelLabel(panel_, 22, false, Qt::black);
    lines_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(heading_);
    layout->addWidget(lines_, 1);
    panel_->hide();

    connect(host->Timer1, &QTimer::timeout, this, &RollCallControl::Tick);
    qApp->installEventFilter(this);
    Tick();
}

RollCallControl::~RollCallControl() {
    qApp->removeEventFilter(this);
}

bool RollCallControl::eventFilter(QObject* watched, QEvent* event) {
    const QKeyEvent* key = KeyInWindows(watched, event, host_, audience_);
    if (key == nullptr) return QObject::eventFilter(watched, event);
    if (key->modifiers() != Qt::NoModifier) return QObject::eventFilter(watched, event);
    const bool f2 = key->key() == Qt::Key_F2;
    const bool escape = key->key() == Qt::Key_Escape && shown_;
    if (!f2 && !escape) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // ours, not a shortcut's
        return true;
    }
    if (key->isAutoRepeat()) return true;
    if (f2 && !Running())
        Start();
    else
        Stop();
    return true;
}

void RollCallControl::Start() {
    rollCall_.Begin(ReadContacts(), ButtonTable);
    host_->PauseRanking(true);
    shown_ = true;
    Show();
}

void RollCallControl::Stop() {
    if (Running()) {
        rollCall_.End();
        Finish();
        return;
    }
    shown_ = false;
    panel_->hide();
    if (audience_ != nullptr) audience_->HideRollCall();
}

void RollCallControl::Finish() {
    host_->PauseRanking(false);
    if (log_ != nullptr) {
        const Round& round = host_->CurrentRound();
        log_->NoteButton(round, 0, {},
                         "roll call: " + std::to_string(rollCall_.ReadyCount()) + " / " +
                             std::to_string(rollCall_.RowCount()) + " ready");
        for (const RollCallFinding& f : rollCall_.Findings())
            log_->NoteButton(round, f.button, f.team, "roll call: " + FindingWords(f));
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
        return;
    }
    for (const int j : turned) {
        const std::string team = TeamOf(ButtonTable[j], j);
        if (log_ != nullptr)
            log_->NoteButton(host_->CurrentRound(), j, team,
                             "flaky: dropped out while held (" +
                                 std::to_string(now.buttons[j].drops) + " drops so far)");
        const QString line =
            QString::fromUtf8(t.flakyNight).arg(j).arg(TeamNameText(ButtonTable[j].teamName));
        note_->setText(note_->text().isEmpty() ? line
                                               : note_->text() + QStringLiteral("   ") + line);
    }
}

QStringList RollCallControl::FindingLines() const {
    const RollCallTexts& t = RollCallTextsFor(Settings.language);
    QStringList lines;
    for (const RollCallFinding& f : rollCall_.Findings()) {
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
        if (f.button == 0)
            lines << what;
        else
            lines << QStringLiteral("%1  %2: %3")
                         .arg(f.button)
                         .arg(TeamNameText(ButtonTable[f.button].teamName), what);
    }
    return lines;
}

void RollCallControl::Show() {
    if (!shown_) return;
    const RollCallTexts& t = RollCallTextsFor(Settings.language);
    const QString heading =
        QString::fromUtf8(t.ready).arg(rollCall_.ReadyCount()).arg(rollCall_.RowCount());
    const QStringList findings = FindingLines();
    heading_->setText(heading);
    lines_->setText(QString::fromUtf8(Running() ? t.running : t.ended) + QStringLiteral("\n\n") +
                    findings.join(QLatin1Char('\n')));
    panel_->show();
    panel_->raise();
    if (host_->BusFaultLine->isVisible()) host_->BusFaultLine->raise();
    if (audience_ != nullptr) audience_->ShowRollCall(heading, findings);
}

QString RollCallControl::HostText() const {
    return heading_->text() + QLatin1Char('\n') + lines_->text();
}

QString RollCallControl::NoteText() const {
    return note_->text();
}

}  // namespace zebbo
