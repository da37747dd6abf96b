/*
 * Gives the host the dialogs that start a quiz round, play or take back a team's joker and write
 * the night's report. Toolbar actions and an application-wide key filter lead to the same methods,
 * so R and a click on the strip do the same thing. Rounds and jokers go to the shared Round
 * object, whose answer for a joker is turned into words here; the report instead reads the scores
 * file and press log from disk. Each command first renames the actions, because its dialogs take
 * their titles from them.
 */
#include "night/round_control.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>

#include "night/question_control.h"
#include "report/night_report.h"
#include "report_pdf/report_pdf.h"
#include "round/round.h"
#include "state/program_state.h"

namespace zebbo {
namespace {

// Both language tables fill this by position, so a new text must go in at the same place in the
// struct and in both tables; otherwise later texts shift to the wrong label.
struct RoundTexts {
    const char* startRound;
    const char* joker;
    const char* name;
    const char* defaultName;  // formatted with the round's number
    const char* pointsRight;
    const char* pointsWrong;
    const char* jokersCount;
    const char* jokerTeam;
    const char* noRound;
    const char* notInRound;
    const char* roundRuled;
    const char* noneLeft;
    const char* report;
    const char* reportFiles;
    const char* reportWritten;  // %1: the file
};

// The letters in brackets are plain text. The keys themselves are chosen in KeyOfRound, so change
// both together.
constexpr RoundTexts kDutchRound{
    "Ronde\u2026 (R)",
    "Joker\u2026 (J)",
    "Naam:",
    "Ronde %1",
    "Punten goed:",
    "Punten fout:",
    "Jokers tellen",
    "Team (nog eens: joker terug):",
    "Begin eerst een ronde: een joker geldt voor een ronde.",
    "In deze ronde tellen geen jokers.",
    "De eerste vraag van deze ronde is al beoordeeld: te laat voor een joker.",
    "Dit team heeft zijn jokers van vanavond al ingezet.",
    "Verslag van de avond\u2026",
    "Webpagina (*.html);;PDF (*.pdf)",
    "Het verslag staat in %1.",
};

constexpr RoundTexts kEnglishRound{
    "Round\u2026 (R)",
    "Joker\u2026 (J)",
    "Name:",
    "Round %1",
    "Points right:",
    "Points wrong:",
    "Jokers count",
    "Team (again: joker taken back):",
    "Start a round first: a joker is for a round.",
    "Jokers do not count in this round.",
    "This round's first question has been ruled: too late for a joker.",
    "This team has played its jokers for tonight.",
    "Night report\u2026",
    "Web page (*.html);;PDF (*.pdf)",
    "The report is in %1.",
};

// Language 0 is Dutch and any other number falls back to English. The reference is to a constant
// table, so it stays valid.
const RoundTexts& RoundTextsFor(std::int32_t language) {
    return language == 0 ? kDutchRound : kEnglishRound;
}

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

RoundKey KeyOfRound(int key, Qt::KeyboardModifiers modifiers) {
    // Shift and keypad are masked out before the test. Shift+R leaves nothing and passes, while
    // Ctrl+R leaves Ctrl and gives None, so it remains free for other uses.
    if ((modifiers & ~(Qt::KeypadModifier | Qt::ShiftModifier)) != Qt::NoModifier)
        return RoundKey::None;
    if (key == Qt::Key_R) return RoundKey::StartRound;
    if (key == Qt::Key_J) return RoundKey::Joker;
    return RoundKey::None;
}

QString JokerRefusal(JokerResult result, std::int32_t language) {
    const RoundTexts& t = RoundTextsFor(language);
    switch (result) {
        case JokerResult::NoRound:
            return QString::fromUtf8(t.noRound);
        case JokerResult::NotInRound:
            return QString::fromUtf8(t.notInRound);
        case JokerResult::RoundRuled:
            return QString::fromUtf8(t.roundRuled);
        case JokerResult::NoneLeft:
            return QString::fromUtf8(t.noneLeft);
        // The two outcomes in which the joker did change need no words; PlayJoker shows a message
        // only when the text is not empty.
        case JokerResult::Marked:
        case JokerResult::TakenBack:
            break;
    }
    return QString();
}

RoundControl::RoundControl(QMainWindow* host, QWidget* audience, Round& round, QToolBar* strip,
                           QString scoresPath, QString logPath)
    : host_(host),
      audience_(audience),
      round_(round),
      scoresPath_(std::move(scoresPath)),
      logPath_(std::move(logPath)) {
    start_ = strip->addAction(QString());
    start_->setObjectName(QStringLiteral("startRound"));
    connect(start_, &QAction::triggered, this, &RoundControl::StartRound);
    joker_ = strip->addAction(QString());
    joker_->setObjectName(QStringLiteral("joker"));
    connect(joker_, &QAction::triggered, this, &RoundControl::PlayJoker);
    report_ = strip->addAction(QString());
    report_->setObjectName(QStringLiteral("nightReport"));
    report_->setEnabled(!scoresPath_.isEmpty());
    connect(report_, &QAction::triggered, this, &RoundControl::WriteReport);
    // Covers all tool buttons on the strip, including any added before these three. Without focus,
    // a clicked button cannot take later key presses such as Space.
    for (QToolButton* button : strip->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    Name();
    // Installed on the application because keys go to whichever widget has the focus, in either
    // window. eventFilter then narrows them down.
    qApp->installEventFilter(this);
}

RoundControl::~RoundControl() {
    qApp->removeEventFilter(this);
}

void RoundControl::Name() {
    const RoundTexts& t = RoundTextsFor(Settings.language);
    start_->setText(QString::fromUtf8(t.startRound));
    joker_->setText(QString::fromUtf8(t.joker));
    report_->setText(QString::fromUtf8(t.report));
}

bool RoundControl::eventFilter(QObject* watched, QEvent* event) {
    const QKeyEvent* key = KeyInWindows(watched, event, host_, audience_);
    if (key == nullptr) return QObject::eventFilter(watched, event);
    const RoundKey what = KeyOfRound(key->key(), key->modifiers());
    if (what == RoundKey::None) return QObject::eventFilter(watched, event);
    // Qt asks with ShortcutOverride before it tries shortcuts. Accepting it makes the key arrive
    // as an ordinary key press, which is when the command runs; running it here too would open the
    // dialog twice.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // Repeats from a held key are swallowed as well, but start nothing, so holding R does not ask
    // for one round after another.
    if (!key->isAutoRepeat()) {
        if (what == RoundKey::StartRound) StartRound();
        if (what == RoundKey::Joker) PlayJoker();
    }
    return true;
}

void RoundControl::StartRound() {
    Name();  // the language may have changed in the setup
    const RoundTexts& t = RoundTextsFor(Settings.language);
    QDialog dialog(host_);
    dialog.setWindowTitle(start_->text());
    auto* form = new QFormLayout(&dialog);
    // With two rounds already started, the suggestion is "Round 3".
    auto* name = new QLineEdit(
        QString::fromUtf8(t.defaultName).arg(static_cast<int>(round_.Rounds().size()) + 1));
    name->setMaxLength(60);
    // Keeps the suggested name after the host clears the field; an empty or blank name falls back
    // to it below.
    name->setPlaceholderText(name->text());
    auto* right = new QSpinBox;
    auto* wrong = new QSpinBox;
    // The range must come before the values: a spin box starts at 0 to 99 and would clamp negative
    // points to 0.
    for (QSpinBox* box : {right, wrong}) box->setRange(-kMaxPoints, kMaxPoints);
    // The last round's points are the likeliest; before the first, the settings'.
    right->setValue(round_.PointsRight());
    wrong->setValue(round_.PointsWrong());
    auto* jokers = new QCheckBox(QString::fromUtf8(t.jokersCount));
    // With no jokers per team in the setup, the box is unchecked and disabled, so the round is
    // started with jokersCount false.
    jokers->setChecked(round_.QuestionSetup().jokersPerTeam > 0);
    jokers->setEnabled(round_.QuestionSetup().jokersPerTeam > 0);
    form->addRow(QString::fromUtf8(t.name), name);
    form->addRow(QString::fromUtf8(t.pointsRight), right);
    form->addRow(QString::fromUtf8(t.pointsWrong), wrong);
    form->addRow(jokers);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    QuizRound quizRound;
    quizRound.name = name->text().trimmed().isEmpty() ? name->placeholderText().toStdString()
                                                      : name->text().trimmed().toStdString();
    quizRound.pointsRight = right->value();
    quizRound.pointsWrong = wrong->value();
    quizRound.jokersCount = jokers->isChecked();
    round_.StartRound(quizRound);
}

void RoundControl::PlayJoker() {
    Name();
    const RoundTexts& t = RoundTextsFor(Settings.language);
    QStringList teams;
    for (const TeamScore& s : round_.Totals()) teams << Utf8(s.team);
    // Buttons are numbered from 1, so entry 0 is not looked at. Teams with a score come first,
    // then named buttons not yet listed; two buttons with the same team name give one entry.
    for (int j = 1; j <= kButtonCount; ++j) {
        const QString team = Utf8(TeamOf(ButtonTable[j], j));
        if (ButtonTable[j].teamName[0] != '\0' && !teams.contains(team)) teams << team;
    }
    bool ok = false;
    const QString team = QInputDialog::getItem(
        host_, joker_->text(), QString::fromUtf8(t.jokerTeam), teams, 0, false, &ok);
    if (!ok || team.isEmpty()) return;
    // ToggleJoker both marks and takes back, so picking the same team again can undo its joker.
    const QString refusal = JokerRefusal(round_.ToggleJoker(team.toStdString()), Settings.language);
    if (!refusal.isEmpty()) QMessageBox::information(host_, joker_->text(), refusal);
}

void RoundControl::WriteReport() {
    Name();
    const RoundTexts& t = RoundTextsFor(Settings.language);
    // For example, scores.csv suggests scores-report.html in the same folder. Only the last suffix
    // is dropped.
    const QString suggested =
        QFileInfo(scoresPath_)
            .dir()
            .filePath(QFileInfo(scoresPath_).completeBaseName() + QStringLiteral("-report.html"));
    QString path = QFileDialog::getSaveFileName(host_, report_->text(), suggested,
                                                QString::fromUtf8(t.reportFiles));
    if (path.isEmpty()) return;
    // The ending of the name alone decides the format: avond.PDF becomes a PDF, while avond and
    // avond.txt become avond.html and avond.txt.html.
    const bool pdf = path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    if (!pdf && !path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive))
        path += QStringLiteral(".html");
    // The files as they lie on disk: every line of the night is written there before any view
    // shows it, so the report is the night so far.
    std::vector<std::string> warnings;
    // A file that cannot be opened reads as empty text.
    const auto read = [](const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
    };
    // Both readers add to the same warnings list, which is put in the report once it is made.
    const std::vector<ScoreEvent> events = ReadScoresText(read(scoresPath_), &warnings);
    std::vector<LoggedPress> presses;
    if (!logPath_.isEmpty()) presses = ReadPressLogText(read(logPath_), &warnings);
    NightReport report = MakeNightReport(events, presses, !logPath_.isEmpty());
    report.warnings = warnings;
    std::string error;
    bool written = false;
    if (pdf) {
        written = WriteNightReportPdf(report, Settings.language, path.toStdString(), &error);
    } else {
        QFile out(path);
        const std::string html = NightReportHtml(report, Settings.language);
        // A short write counts as failure too, so the number of bytes written is compared with the
        // whole size.
        written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  out.write(html.data(), static_cast<qint64>(html.size())) ==
                      static_cast<qint64>(html.size());
        if (!written) error = out.errorString().toStdString();
    }
    if (written)
        QMessageBox::information(host_, report_->text(),
                                 QString::fromUtf8(t.reportWritten).arg(path));
    else
        QMessageBox::warning(host_, report_->text(), QString::fromStdString(error));
}

}  // namespace zebbo
