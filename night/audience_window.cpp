#include "night/audience_window.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "night/audience_texts.h"
#include "state/bus_state.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace zebbo {
namespace {

// A dark room and a projector: light text on near-black, colour only where it means something.
const QColor kRoomBackground{12, 16, 22};
const QColor kNameColour{255, 255, 255};
const QColor kQuietColour{150, 160, 170};  // place numbers, the program's name
const QColor kTimeColour{120, 200, 255};
const QColor kReadyColour{60, 210, 90};
const QColor kTieColour{255, 210, 0};
const QColor kFalseStartColour{255, 80, 80};
const QColor kFaultBackground{200, 0, 0};
const QColor kLeaderBackground{40, 90, 40};
const QColor kWrongColour{110, 115, 125};  // a team that answered wrongly, out of this question

void Paint(QWidget* widget, const QColor& text, const QColor* background = nullptr) {
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, text);
        if (background) palette.setColor(group, QPalette::Window, *background);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(background != nullptr);
}

// Team names as ButtonTable holds them. Where a team has several buttons (equal names), the
// room also sees which of them (which player) pressed.
QString Name(const Place& p) {
    const QString team = QString::fromUtf8(p.team.data(), static_cast<qsizetype>(p.team.size()));
    int buttons = 0;
    for (int j = 1; j <= kButtonCount; ++j)
        if (TeamOf(ButtonTable[static_cast<std::size_t>(j)], j) == p.team) ++buttons;
    if (buttons < 2) return team;
    return QString::fromUtf8(AudienceTextsFor(Settings.language).player)
        .replace(QStringLiteral("%d"), QString::number(p.button))
        .replace(QStringLiteral("%s"), team);
}

FittedLabel* NewLabel(QWidget* parent, Qt::Alignment alignment, const QColor& colour,
                      int maxPixels = 1000) {
    auto* label = new FittedLabel(parent, maxPixels);
    label->setAlignment(alignment);
    Paint(label, colour);
    return label;
}

int TextWidth(const QFontMetrics& metrics, const QString& text) {
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
}

}  // namespace

FittedLabel::FittedLabel(QWidget* parent, int maxPixels) : QLabel(parent), maxPixels_(maxPixels) {
    setTextFormat(Qt::PlainText);  // team names are never markup
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QFont bold(QStringLiteral("Arial"));
    bold.setBold(true);
    setFont(bold);
}

void FittedLabel::SetFittedText(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    Fit();
}

bool FittedLabel::TextFits() const {
    const QRect box = contentsRect();
    const QFontMetrics metrics(font());
    return TextWidth(metrics, text()) <= box.width() && metrics.height() <= box.height();
}

void FittedLabel::JoinGroup(FitGroup* group) {
    group_ = group;
    group->Add(this);
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

int FittedLabel::PixelsToFit() const {
    const QRect box = contentsRect();
    if (text().isEmpty() || box.width() <= 0 || box.height() <= 0) return 0;
    QFont fitted = font();
    int pixels = std::max(1, std::min(maxPixels_, box.height()));
    fitted.setPixelSize(pixels);
    // One step by the measured proportions, then down a pixel at a time: the width of a text
    // does not scale exactly with its font's size.
    {
        const QFontMetrics metrics(fitted);
        const double scale =
            std::min(static_cast<double>(box.width()) / std::max(1, TextWidth(metrics, text())),
                     static_cast<double>(box.height()) / std::max(1, metrics.height()));
        if (scale < 1) pixels = std::max(1, static_cast<int>(pixels * scale));
    }
    for (;; --pixels) {
        fitted.setPixelSize(pixels);
        const QFontMetrics metrics(fitted);
        if (pixels == 1 ||
            (TextWidth(metrics, text()) <= box.width() && metrics.height() <= box.height()))
            return pixels;
    }
}

void FittedLabel::ApplyPixels(int pixels) {
    if (pixels <= 0 || font().pixelSize() == pixels) return;
    QFont fitted = font();
    fitted.setPixelSize(pixels);
    setFont(fitted);
}

void FittedLabel::Fit() {
    if (group_) {
        group_->Refit();
        return;
    }
    ApplyPixels(PixelsToFit());
}

void FitGroup::Refit() {
    if (fitting_) return;
    fitting_ = true;
    int pixels = 0;
    for (const FittedLabel* label : members_) {
        const int own = label->PixelsToFit();
        if (own > 0) pixels = pixels == 0 ? own : std::min(pixels, own);
    }
    for (FittedLabel* label : members_) label->ApplyPixels(pixels);
    fitting_ = false;
}

AudienceWindow::AudienceWindow(Round& round, QWidget* parent)
    : QWidget(parent, Qt::Window), round_(round) {
    setObjectName(QStringLiteral("AudienceWindow"));
    Paint(this, kNameColour, &kRoomBackground);
    resize(1024, 768);

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    // The band keeps its room with or without a fault: the ranking never moves.
    BusText = NewLabel(this, Qt::AlignCenter, kNameColour);
    outer->addWidget(BusText, 3);
    QuestionText = NewLabel(this, Qt::AlignCenter, kTimeColour);
    outer->addWidget(QuestionText, 2);

    restArea_ = new QWidget(this);
    auto* rest = new QVBoxLayout(restArea_);
    rest->setContentsMargins(0, 0, 0, 0);
    ProgramName = NewLabel(restArea_, Qt::AlignCenter, kQuietColour);
    ProgramName->SetFittedText(QStringLiteral("Zebborank"));
    ReadyText = NewLabel(restArea_, Qt::AlignCenter, kReadyColour);
    rest->addStretch(2);
    rest->addWidget(ProgramName, 6);
    rest->addWidget(ReadyText, 2);
    rest->addStretch(3);
    outer->addWidget(restArea_, 22);

    rankArea_ = new QWidget(this);
    auto* rank = new QVBoxLayout(rankArea_);
    rank->setContentsMargins(0, 0, 0, 0);
    rank->setSpacing(0);
    auto* firstRow = new QWidget(rankArea_);
    auto* firstLine = new QHBoxLayout(firstRow);
    firstLine->setContentsMargins(0, 0, 0, 0);
    FirstPlace = NewLabel(firstRow, Qt::AlignVCenter | Qt::AlignRight, kQuietColour);
    FirstName = NewLabel(firstRow, Qt::AlignCenter, kNameColour);
    // The place number narrow: the first team's name is what the back of the room reads.
    firstLine->setSpacing(0);
    firstLine->addWidget(FirstPlace, 1);
    firstLine->addWidget(FirstName, 30);
    ClockText = NewLabel(firstRow, Qt::AlignCenter, kTieColour);
    firstLine->addWidget(ClockText, 6);
    FirstMark = NewLabel(rankArea_, Qt::AlignCenter, kTieColour);
    rank->addWidget(firstRow, 9);
    rank->addWidget(FirstMark, 2);
    for (PlaceRow& r : Rows) {
        r.row = new QWidget(rankArea_);
        auto* line = new QHBoxLayout(r.row);
        line->setContentsMargins(0, 0, 0, 0);
        const auto middle = Qt::AlignVCenter;
        r.place = NewLabel(r.row, middle | Qt::AlignRight, kQuietColour);
        r.name = NewLabel(r.row, middle | Qt::AlignLeft, kNameColour);
        r.time = NewLabel(r.row, middle | Qt::AlignRight, kTimeColour);
        r.mark = NewLabel(r.row, middle | Qt::AlignLeft, kTieColour);
        for (FittedLabel* label : {r.place, r.name, r.time, r.mark}) label->JoinGroup(&rowText_);
        line->addWidget(r.place, 2);
        line->addWidget(r.name, 11);
        line->addWidget(r.time, 4);
        line->addWidget(r.mark, 5);
        rank->addWidget(r.row, 2);
    }
    MoreText = NewLabel(rankArea_, Qt::AlignCenter, kQuietColour);
    rank->addWidget(MoreText, 1);
    outer->addWidget(rankArea_, 22);
    rankArea_->hide();

    scoreArea_ = new QWidget(this);
    auto* scores = new QVBoxLayout(scoreArea_);
    scores->setContentsMargins(0, 0, 0, 0);
    scores->setSpacing(0);
    ScoresTitle = NewLabel(scoreArea_, Qt::AlignCenter, kQuietColour);
    scores->addWidget(ScoresTitle, 3);
    for (ScoreRow& r : ScoreRows) {
        r.row = new QWidget(scoreArea_);
        auto* line = new QHBoxLayout(r.row);
        line->setContentsMargins(0, 0, 0, 0);
        r.name = NewLabel(r.row, Qt::AlignVCenter | Qt::AlignLeft, kNameColour);
        r.total = NewLabel(r.row, Qt::AlignVCenter | Qt::AlignRight, kTimeColour);
        r.name->JoinGroup(&scoreText_);
        r.total->JoinGroup(&scoreText_);
        // A column in the middle: on a wide screen a name and its total stay within one look.
        line->addStretch(2);
        line->addWidget(r.name, 12);
        line->addWidget(r.total, 4);
        line->addStretch(2);
        scores->addWidget(r.row, 2);
    }
    outer->addWidget(scoreArea_, 22);
    scoreArea_->hide();
    rollCallArea_ = new QWidget(this);
    auto* rollCall = new QVBoxLayout(rollCallArea_);
    rollCall->setContentsMargins(0, 0, 0, 0);
    rollCall->setSpacing(0);
    RollCallHeading = NewLabel(rollCallArea_, Qt::AlignCenter, kReadyColour);
    rollCall->addWidget(RollCallHeading, 5);
    for (FittedLabel*& row : RollCallRows) {
        row = NewLabel(rollCallArea_, Qt::AlignVCenter | Qt::AlignLeft, kTieColour);
        row->JoinGroup(&rollCallText_);
        rollCall->addWidget(row, 2);
    }
    outer->addWidget(rollCallArea_, 22);
    rollCallArea_->hide();
    FalseStarts = NewLabel(this, Qt::AlignCenter, kFalseStartColour);
    outer->addWidget(FalseStarts, 2);

    round_.AddObserver(this);
    Refresh();
}

AudienceWindow::~AudienceWindow() {
    round_.RemoveObserver(this);
}

void AudienceWindow::PlacesEntered(const Round&, std::size_t) {
    ShowRound();
}

void AudienceWindow::RoundCleared(const Round&) {
    scoresWanted_ = false;
    ShowRound();
}

void AudienceWindow::BusStateChanged(const Round&) {
    ShowState();
}

void AudienceWindow::ConnectionChanged(const Round&) {
    ShowState();
}

void AudienceWindow::QuestionChanged(const Round&) {
    // A right answer ends the question: the room sees the totals until the next one.
    if (round_.State() == QuestionState::Ruled) scoresWanted_ = true;
    ShowQuestion();
    ShowRound();
}

void AudienceWindow::Refresh() {
    if (Settings.language == language_) return;
    language_ = Settings.language;
    setWindowTitle(QString::fromUtf8(AudienceTextsFor(language_).title));
    ShowState();
    ShowQuestion();
    ShowRound();
}

bool AudienceWindow::ShowsScores() const {
    return scoresWanted_;
}

void AudienceWindow::ToggleScores() {
    scoresWanted_ = !scoresWanted_;
    ShowRound();
}

void AudienceWindow::ShowClock(std::int32_t nowMs) {
    // Whole seconds, rounded up: "1" until the very end, then "0". Without a clock the first
    // team's name has the whole row.
    ClockText->setVisible(round_.ClockRuns());
    ClockText->SetFittedText(
        round_.ClockRuns() ? QString::number((round_.ClockLeftMs(nowMs) + 999) / 1000) : QString());
}

void AudienceWindow::ShowQuestion() {
    const AudienceTexts& t = AudienceTextsFor(Settings.language);
    QString line;
    const Place* answering = round_.Answering();
    const auto named = [](const char* format, const Place& p) {
        return QString::fromUtf8(format).replace(QStringLiteral("%s"), Name(p));
    };
    switch (round_.State()) {
        case QuestionState::Closed:
            line = QString::fromUtf8(t.closed);
            break;
        case QuestionState::Answering:
            // Only when it is news: the first press answering needs no line of its own.
            if (answering != nullptr && answering != round_.FirstPress())
                line = named(t.answers, *answering);
            break;
        case QuestionState::Ruled:
            if (const Place* right = round_.RightAnswer()) line = named(t.right, *right);
            break;
        case QuestionState::Open:
            if (!round_.Places().empty()) line = QString::fromUtf8(t.reopened);
            break;
    }
    QStringList early;
    for (const EarlyPress& e : round_.EarlyPresses()) {
        const QString name =
            QString::fromUtf8(e.team.data(), static_cast<qsizetype>(e.team.size()));
        if (!early.contains(name)) early << name;
    }
    if (!early.isEmpty()) {
        if (!line.isEmpty()) line += QStringLiteral("   ");
        line += QString::fromUtf8(t.early) + QStringLiteral(": ") +
                early.join(QStringLiteral(" \u00b7 "));
    }
    QuestionText->SetFittedText(line);
    ShowClock(MillisecondClock());
}

void AudienceWindow::ShowScores() {
    const AudienceTexts& t = AudienceTextsFor(Settings.language);
    const std::vector<TeamScore> standings = round_.Standings();
    ScoresTitle->SetFittedText(standings.empty()
                                   ? QString::fromUtf8(t.noScores)
                                   : QString::asprintf(t.scores, round_.ScoredQuestion()));
    for (std::size_t r = 0; r < ScoreRows.size(); ++r) {
        const ScoreRow& row = ScoreRows[r];
        const bool filled = r < standings.size();
        const QString name =
            filled ? QString::fromUtf8(standings[r].team.data(),
                                       static_cast<qsizetype>(standings[r].team.size()))
                   : QString();
        row.name->SetFittedText(name);
        row.total->SetFittedText(filled ? QString::number(standings[r].total) : QString());
        // The leaders (every team level with the first) stand out.
        const bool leads = filled && standings[r].total == standings[0].total;
        if (leads)
            Paint(row.row, kNameColour, &kLeaderBackground);
        else
            Paint(row.row, kNameColour);
    }
}

void AudienceWindow::ShowState() {
    const AudienceTexts& t = AudienceTextsFor(Settings.language);
    const std::int32_t bus = round_.BusState();
    const bool fault = round_.Connected() && bus != kBusWorking;
    // "Ready" only when it is true; a fault has the band, and nothing beside it says ready.
    ReadyText->SetFittedText(round_.Ready()        ? QString::fromUtf8(t.ready)
                             : !round_.Connected() ? QString::fromUtf8(t.connecting)
                                                   : QString());
    Paint(ReadyText, round_.Ready() ? kReadyColour : kQuietColour);
    BusText->SetFittedText(fault ? QString::fromUtf8(BusStateRoomLine(bus, Settings.language))
                                 : QString());
    if (fault)
        Paint(BusText, kNameColour, &kFaultBackground);
    else
        Paint(BusText, kNameColour);
}

void AudienceWindow::ShowRound() {
    const AudienceTexts& t = AudienceTextsFor(Settings.language);
    std::vector<const Place*> presses;
    QStringList falseStarts;
    for (const Place& p : round_.Places()) {
        if (p.falseStart)
            falseStarts << Name(p);
        else
            presses.push_back(&p);
    }
    FalseStarts->SetFittedText(falseStarts.isEmpty()
                                   ? QString()
                                   : QString::fromUtf8(t.falseStart) + QStringLiteral(": ") +
                                         falseStarts.join(QStringLiteral(" \u00b7 ")));
    const bool ranking = !presses.empty() && !scoresWanted_;
    restArea_->setVisible(!ranking && !scoresWanted_ && !rollCallShown_);
    rankArea_->setVisible(ranking && !rollCallShown_);
    scoreArea_->setVisible(scoresWanted_ && !rollCallShown_);
    rollCallArea_->setVisible(rollCallShown_);
    if (scoresWanted_) ShowScores();
    if (!ranking) return;
    // A press is marked when the bus cannot order it against the one before or after it.
    const auto mark = [&](std::size_t k) {
        const bool tied = presses[k]->tie || (k + 1 < presses.size() && presses[k + 1]->tie);
        return tied ? QString::fromUtf8(t.tie) : QString();
    };
    // A team that answered wrongly stays in its place, greyed: the room sees the turn pass on.
    const auto paintName = [&](FittedLabel* label, const Place& p) {
        Paint(label, round_.LockedOut(TeamOf(p)) ? kWrongColour : kNameColour);
        label->SetFittedText(Name(p));
    };
    FirstPlace->SetFittedText(QStringLiteral("1:"));
    paintName(FirstName, *presses[0]);
    FirstMark->SetFittedText(mark(0));
    for (std::size_t r = 0; r < Rows.size(); ++r) {
        const PlaceRow& row = Rows[r];
        const std::size_t k = r + 1;
        if (k >= presses.size()) {
            for (FittedLabel* label : {row.place, row.name, row.time, row.mark})
                label->SetFittedText({});
            continue;
        }
        row.place->SetFittedText(QString::asprintf("%2d:", presses[k]->roomPlace));
        paintName(row.name, *presses[k]);
        row.time->SetFittedText(QString::fromLatin1(presses[k]->roomShown.c_str()));
        row.mark->SetFittedText(mark(k));
    }
    const auto unshown = static_cast<int>(presses.size()) - 1 - kFollowingRows;
    MoreText->SetFittedText(unshown > 0 ? QString::asprintf(t.morePlaces, unshown) : QString());
}

void AudienceWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            emit resetRequested();
            return;
        case Qt::Key_F11:
            emit toggleRequested();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void AudienceWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int margin = std::min(width(), height()) / 40;
    layout()->setContentsMargins(margin, margin, margin, margin);
    for (const PlaceRow& row : Rows) row.row->layout()->setSpacing(margin);
}

void AudienceWindow::ShowRollCall(const QString& heading, const QStringList& findings) {
    rollCallShown_ = true;
    RollCallHeading->SetFittedText(heading);
    for (int r = 0; r < kRollCallRows; ++r) {
        QString text = r < findings.size() ? findings[r] : QString();
        // The last row tells how many more there are.
        if (r == kRollCallRows - 1 && findings.size() > kRollCallRows)
            text = QStringLiteral("… +%1").arg(findings.size() - r);
        RollCallRows[static_cast<std::size_t>(r)]->SetFittedText(text);
    }
    ShowRound();
}

void AudienceWindow::HideRollCall() {
    if (!rollCallShown_) return;
    rollCallShown_ = false;
    ShowRound();
}

}  // namespace zebbo
