/*
 * Turns the state of a round into five fixed lines of text for the host. Each observer call, and
 * each setter, ends in Render, which has DescribeScreen build a fresh model and then rewrites all
 * the lines from it, so no line is updated on its own. The note, the added warnings and the
 * callback for the scores file are kept in the panel, since they do not come from the model.
 * SetLine shortens what is displayed and stores the whole text on the label, where Text() reads it
 * back.
 */
#include "night/host_panel.h"

#include <QFontMetrics>
#include <QVBoxLayout>

#include "round/room_texts.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace zebbo {
namespace {

// The texts of one language. Both tables below fill it by position, so a new field needs its
// string at the same position in each. The %1, %2 and %3 are filled in by QString::arg.
struct PanelTexts {
    const char* open;      // the buttons are open, nobody answers
    const char* wrong;     // formatted with the teams
    const char* early;     // formatted with the teams
    const char* room;      // the room's places
    const char* noPress;   // nobody has pressed yet
    const char* restored;  // questions, teams, the leader (or nothing)
    const char* leader;    // the team and its total
    const char* unsaved;
    const char* atLimit;
    const char* seconds;
    const char* right;  // the mark of the team that answered right
    const char* wrongMark;
    const char* answersMark;
};

constexpr PanelTexts kDutchPanel{
    "Knoppen open",
    "Fout: %1",
    "Te vroeg: %1",
    "Zaal: %1",
    "Zaal: nog niemand gedrukt",
    "Avond hersteld uit het scorebestand: %1 vragen, %2 teams%3",
    ", leider: %1 (%2)",
    "Punten NIET opgeslagen: alleen in het geheugen",
    "Totaal op de grens: de punten erboven tellen niet",
    "%1 s",
    "goed",
    "fout",
    "antwoordt",
};

constexpr PanelTexts kEnglishPanel{
    "Buttons open",
    "Wrong: %1",
    "Too early: %1",
    "Room: %1",
    "Room: nobody has pressed yet",
    "Night restored from the scores file: %1 questions, %2 teams%3",
    ", leader: %1 (%2)",
    "Scores NOT saved: kept in memory only",
    "A total is at its limit: the points beyond it do not count",
    "%1 s",
    "right",
    "wrong",
    "answers",
};

// Language 0 is Dutch; every other value gets English.
const PanelTexts& PanelTextsFor(std::int32_t language) {
    return language == 0 ? kDutchPanel : kEnglishPanel;
}

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList Utf8(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& s : list) out << Utf8(s);
    return out;
}

// The width is the panel's less its left and right margins, 602 - 8 = 594. It is fixed here
// because SetLine measures against it, also before the panel is first laid out. The heights add up
// to 23 + 4 * 19 = 99, which with spacing and margins still fits in kHeight.
QLabel* NewLine(QWidget* parent, int pixels, bool bold) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // team names are never markup
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    label->setFont(font);
    label->setFixedSize(HostPanel::kWidth - 8, pixels + 6);
    return label;
}

}  // namespace

HostPanel::HostPanel(Round& round, QWidget* parent) : QWidget(parent), round_(round) {
    setObjectName(QStringLiteral("HostPanel"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(1);
    Headline = NewLine(this, 17, true);
    Places = NewLine(this, 13, false);
    Notices = NewLine(this, 13, false);
    Scores = NewLine(this, 13, false);
    Warnings = NewLine(this, 13, true);
    QPalette red = Warnings->palette();
    red.setColor(QPalette::WindowText, QColor(200, 0, 0));
    Warnings->setPalette(red);
    QPalette amber = Notices->palette();
    amber.setColor(QPalette::WindowText, QColor(170, 60, 0));
    Notices->setPalette(amber);
    for (QLabel* label : {Headline, Places, Notices, Scores, Warnings}) layout->addWidget(label);
    layout->addStretch(1);
    // Registers only once all labels exist, because every observer call renders into them.
    round_.AddObserver(this);
    Render();
}

HostPanel::~HostPanel() {
    round_.RemoveObserver(this);
}

// A warning that is already listed is not added again, so repeating it does not lengthen the line.
void HostPanel::AddWarning(const QString& warning) {
    if (!warnings_.contains(warning)) warnings_ << warning;
    Render();
}

// The function is called on every Render from now on, so whatever it captures must stay valid as
// long as the panel does. It must not trigger a render itself, or the two would call each other
// without end. An empty function counts as no warnings.
void HostPanel::SetScoresWarnings(std::function<QStringList()> warnings) {
    scoresWarnings_ = std::move(warnings);
    Render();
}

// The note shares the scores line and has the lowest rank there: it shows only while there is
// neither a scoreboard nor a restored night to tell of.
void HostPanel::SetNote(const QString& note) {
    note_ = note;
    Render();
}

void HostPanel::PlacesEntered(const Round&, std::size_t) {
    Render();
}

void HostPanel::RoundCleared(const Round&) {
    // Cleared before rendering, or the old note would stay up until the next change.
    note_.clear();
    Render();
}

void HostPanel::BusStateChanged(const Round&) {
    Render();
}

void HostPanel::ConnectionChanged(const Round&) {
    Render();
}

void HostPanel::QuestionChanged(const Round&) {
    Render();
}

void HostPanel::Refresh() {
    // Compares with the language of the last Render. language_ starts at -1 and is set at the top
    // of each render, so an unchanged language costs nothing here.
    if (Settings.language != language_) Render();
}

void HostPanel::Render() {
    Render(MillisecondClock());
}

void HostPanel::Render(std::int32_t nowMs) {
    language_ = Settings.language;
    shown_ = DescribeScreen(round_, ButtonTable, Settings.language, nowMs);
    const ScreenModel& m = shown_;
    const PanelTexts& t = PanelTextsFor(Settings.language);

    QString headline = Utf8(m.questionText);
    if (m.round > 0) headline += QStringLiteral(" \u00b7 ") + Utf8(m.roundName);
    QString what = Utf8(m.headlineText);
    // An open question without a headline of its own still tells the host that the buttons are
    // open; any headline text from the model takes precedence.
    if (what.isEmpty() && m.state == QuestionState::Open) what = QString::fromUtf8(t.open);
    if (!what.isEmpty()) headline += QStringLiteral(" \u00b7 ") + what;
    if (m.clockRuns)
        headline +=
            QStringLiteral(" \u00b7 ") + QString::fromUtf8(t.seconds).arg(Utf8(m.clockText));
    SetLine(Headline, headline);

    QStringList places;
    for (const ScreenRow& r : m.rows) {
        // Name and time go into one arg call, which replaces both in a single pass; chained calls
        // would also replace a "%3" inside a team's name.
        QString entry = QStringLiteral("%1: %2 %3").arg(r.place).arg(Utf8(r.name), Utf8(r.time));
        // The marks are tested independently, so one row can carry several, in this order and
        // joined by commas.
        QStringList marks;
        if (r.answering) marks << QString::fromUtf8(t.answersMark);
        if (r.right) marks << QString::fromUtf8(t.right);
        if (r.wrong) marks << QString::fromUtf8(t.wrongMark);
        if (r.tie) marks << QString::fromUtf8(AudienceTextsFor(Settings.language).tie);
        if (!marks.isEmpty())
            entry += QStringLiteral(" (") + marks.join(QStringLiteral(", ")) + ')';
        places << entry;
    }
    SetLine(Places, places.isEmpty()
                        ? QString::fromUtf8(t.noPress)
                        : QString::fromUtf8(t.room).arg(places.join(QStringLiteral("  \u00b7  "))));

    // Early presses stay named for the host the whole question (the room sees them only until
    // the buttons open).
    QStringList notices;
    if (!m.earlyTeams.empty() && m.state != QuestionState::Closed)
        notices << QString::fromUtf8(t.early).arg(Utf8(m.earlyTeams).join(QStringLiteral(", ")));
    notices << Utf8(m.notices);
    if (!m.wrongTeams.empty())
        notices << QString::fromUtf8(t.wrong).arg(Utf8(m.wrongTeams).join(QStringLiteral(", ")));
    SetLine(Notices, notices.join(QStringLiteral("   ")));

    QString scores;
    // Three uses share this line, in order of rank: the scoreboard, the restored night, the note.
    // When none applies the text is empty and the line is wiped.
    if (m.scoreboard) {
        QStringList totals;
        for (const ScreenScore& s : m.scores) {
            QString entry = QStringLiteral("%1 %2").arg(Utf8(s.team)).arg(s.total);
            if (m.round > 0) entry += QStringLiteral(" (%1)").arg(s.roundPoints);
            if (s.joker) entry += QStringLiteral(" ") + Utf8(m.jokerText);
            totals << entry;
        }
        scores = Utf8(m.scoresTitle);
        if (!totals.isEmpty())
            scores += QStringLiteral(": ") + totals.join(QStringLiteral(" \u00b7 "));
    } else if (m.restored) {
        // The total comes from the first score, so a named leader requires that the model's scores
        // are not empty and start with that leader. Without a leader this stays empty and the %3
        // of the restored text vanishes, which is why the leader text brings its own comma.
        const QString leader = m.restoredLeader.empty() ? QString()
                                                        : QString::fromUtf8(t.leader)
                                                              .arg(Utf8(m.restoredLeader))
                                                              .arg(m.scores.front().total);
        scores =
            QString::fromUtf8(t.restored).arg(m.restoredQuestions).arg(m.restoredTeams).arg(leader);
    } else if (!note_.isEmpty()) {
        scores = note_;
    }
    SetLine(Scores, scores);

    QStringList warnings;
    if (!m.scoresKept) warnings << QString::fromUtf8(t.unsaved);
    if (m.totalAtLimit) warnings << QString::fromUtf8(t.atLimit);
    // The scores file's own words: the newest, with how many there are.
    const QStringList fromFile = scoresWarnings_ ? scoresWarnings_() : QStringList();
    // With three warnings from the file the line gets "(3) " and the last of them; a single one is
    // shown without a count.
    if (!fromFile.isEmpty())
        warnings << (fromFile.size() > 1 ? QStringLiteral("(%1) ").arg(fromFile.size())
                                         : QString()) +
                        fromFile.last();
    warnings << warnings_;
    SetLine(Warnings, warnings.join(QStringLiteral("   ")));
    // Has to follow SetLine, which sets or clears the hint itself. The hint then also lists the
    // file's older warnings, which the line leaves out.
    if (!fromFile.isEmpty()) Warnings->setToolTip((fromFile + warnings_).join(QLatin1Char('\n')));
}

void HostPanel::SetLine(QLabel* label, const QString& text) {
    // The panel never grows: a line too long for it ends in "…", whole in its hint.
    const QString shown =
        QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width());
    // Only the shortened text is compared. Two long texts can look the same once cut, so the hint
    // and the whole text below are updated in any case.
    if (label->text() != shown) label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
    label->setProperty("wholeText", text);
}

// Reads the property SetLine stored, not the label's own text, which may be cut short. An empty
// line keeps its place in the result.
QString HostPanel::Text() const {
    QStringList lines;
    for (const QLabel* label : {Headline, Places, Notices, Scores, Warnings})
        lines << label->property("wholeText").toString();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace zebbo
