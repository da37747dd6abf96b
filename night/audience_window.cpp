/*
 * Draws what the audience sees of a round. Each notice from the observed Round ends in Render,
 * which takes a fresh ScreenModel from DescribeScreen and copies it into labels that the
 * constructor built once; later they are only filled, blanked, recoloured or hidden. Text sizes
 * follow from the room: a label whose text or box changes measures itself, or has its FitGroup
 * measure all members and give them the smallest size found. Between two drawings the window
 * remembers the last model in shown_ and the last language, so any Render can replace the whole
 * picture.
 */
#include "night/audience_window.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "round/room_texts.h"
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
// Also used for the answer clock, the joker's mark, the reopened question and the roll call's
// findings, so a change here shows in all of them.
const QColor kTieColour{255, 210, 0};
const QColor kFalseStartColour{255, 80, 80};
const QColor kFaultBackground{200, 0, 0};
const QColor kLeaderBackground{40, 90, 40};
const QColor kWrongColour{110, 115, 125};  // a team that answered wrongly, out of this question
const QColor kAnsweringBackground{20, 60, 110};  // the team that answers now

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The colour goes into all three palette groups, so the window looks the same when the host's
// window has the focus. Without a background the widget stops filling itself and what lies behind
// it shows through; this is how a band from an earlier drawing is taken away.
void Paint(QWidget* widget, const QColor& text, const QColor* background = nullptr) {
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, text);
        if (background) palette.setColor(group, QPalette::Window, *background);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(background != nullptr);
}

// The default limit of 1000 pixels in practice leaves the box to decide the size; a smaller limit
// keeps a text modest even where it has room.
FittedLabel* NewLabel(QWidget* parent, Qt::Alignment alignment, const QColor& colour,
                      int maxPixels = 1000) {
    auto* label = new FittedLabel(parent, maxPixels);
    label->setAlignment(alignment);
    Paint(label, colour);
    return label;
}

// A glyph may stick out beyond its advance, so the larger of the two widths counts; with the
// advance alone such a text could be clipped.
int TextWidth(const QFontMetrics& metrics, const QString& text) {
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
}

}  // namespace

FittedLabel::FittedLabel(QWidget* parent, int maxPixels) : QLabel(parent), maxPixels_(maxPixels) {
    setTextFormat(Qt::PlainText);  // team names are never markup
    setWordWrap(false);
    // Layouts must not look at the text's own size: a larger font would then ask for a larger box,
    // which would in turn admit a larger font. With Ignored, the stretch factors divide the room.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QFont bold(QStringLiteral("Arial"));
    bold.setBold(true);
    setFont(bold);
}

void FittedLabel::SetFittedText(const QString& text) {
    // Render sets its labels again at every clock update; an unchanged text stops here and costs
    // no measuring.
    if (text == this->text()) return;
    setText(text);
    Fit();
}

// Applies the conditions of PixelsToFit to the font now in use. It can still be false after
// fitting, when not even one pixel is small enough.
bool FittedLabel::TextFits() const {
    const QRect box = contentsRect();
    const QFontMetrics metrics(font());
    return TextWidth(metrics, text()) <= box.width() && metrics.height() <= box.height();
}

// From here on Fit hands this label's changes to the group, which must live as long as the label
// can still be fitted.
void FittedLabel::JoinGroup(FitGroup* group) {
    group_ = group;
    group->Add(this);
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

// Measures only and leaves the label's font alone, so that a group can compare its members before
// any of them changes. The result is 0 when there is nothing to fit: an empty text or a box
// without area.
int FittedLabel::PixelsToFit() const {
    const QRect box = contentsRect();
    if (text().isEmpty() || box.width() <= 0 || box.height() <= 0) return 0;
    QFont fitted = font();
    // For a box of 400 by 50 and the default limit the search starts at 50 pixels. If the text
    // then measures 800 by 58, the scale is the smaller of 0.5 and 0.86, and the loop below goes
    // on from 25.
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
        // One pixel ends the search whether the text fits or not, because a font's pixel size must
        // stay above zero.
        if (pixels == 1 ||
            (TextWidth(metrics, text()) <= box.width() && metrics.height() <= box.height()))
            return pixels;
    }
}

void FittedLabel::ApplyPixels(int pixels) {
    // A size of 0 means that nothing was measured, so the old font stays until there is a text
    // again.
    if (pixels <= 0 || font().pixelSize() == pixels) return;
    QFont fitted = font();
    fitted.setPixelSize(pixels);
    setFont(fitted);
}

// In a group a change to one label can alter the size of the others, so the label never sizes
// itself there.
void FittedLabel::Fit() {
    if (group_) {
        group_->Refit();
        return;
    }
    ApplyPixels(PixelsToFit());
}

void FitGroup::Refit() {
    // Stops a nested run, should setting a font below cause a resize that comes back here through
    // Fit.
    if (fitting_) return;
    fitting_ = true;
    int pixels = 0;
    for (const FittedLabel* label : members_) {
        const int own = label->PixelsToFit();
        // Labels with nothing to fit report 0 and do not count, otherwise one blank row would
        // decide the size. Own sizes of 0, 40 and 28 give 28, which is then applied to all three.
        if (own > 0) pixels = pixels == 0 ? own : std::min(pixels, own);
    }
    for (FittedLabel* label : members_) label->ApplyPixels(pixels);
    fitting_ = false;
}

// Builds the widgets from top to bottom. The four areas for rest, ranking, scores and roll call
// have the same stretch, 22, and take turns: with one of them visible the stretches add up to 3 +
// 3 + 22 + 2 = 30, so the bands above and the notices below keep their place when the stage
// changes.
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
    // The question's number small at the left, the headline across the rest.
    auto* headline = new QWidget(this);
    auto* headlineLine = new QHBoxLayout(headline);
    headlineLine->setContentsMargins(0, 0, 0, 0);
    QuestionNumber = NewLabel(headline, Qt::AlignVCenter | Qt::AlignLeft, kQuietColour, 40);
    QuestionText = NewLabel(headline, Qt::AlignCenter, kTimeColour);
    headlineLine->addWidget(QuestionNumber, 4);
    headlineLine->addWidget(QuestionText, 20);
    headlineLine->addSpacing(0);
    outer->addWidget(headline, 3);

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
    auto* firstRow = FirstRow = new QWidget(rankArea_);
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
        r.clock = NewLabel(r.row, Qt::AlignCenter, kTieColour);
        // These four share one size over all the rows, so a long name makes every row smaller
        // alike and the columns stay even. The clock is left out and is sized to its own box.
        for (FittedLabel* label : {r.place, r.name, r.time, r.mark}) label->JoinGroup(&rowText_);
        line->addWidget(r.place, 2);
        line->addWidget(r.name, 11);
        line->addWidget(r.time, 4);
        line->addWidget(r.mark, 5);
        line->addWidget(r.clock, 3);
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
    // The headings and the team rows use the same stretches, which keeps each heading above its
    // column. The name and joker labels of the heading row stay blank and only hold the width.
    const auto newScoreRow = [this, scores](ScoreRow& r, bool heading) {
        r.row = new QWidget(scoreArea_);
        auto* line = new QHBoxLayout(r.row);
        line->setContentsMargins(0, 0, 0, 0);
        r.name = NewLabel(r.row, Qt::AlignVCenter | Qt::AlignLeft, kNameColour);
        r.joker = NewLabel(r.row, Qt::AlignVCenter | Qt::AlignLeft, kTieColour);
        r.round = NewLabel(r.row, Qt::AlignVCenter | Qt::AlignRight, kQuietColour);
        r.total = NewLabel(r.row, Qt::AlignVCenter | Qt::AlignRight,
                           heading ? kQuietColour : kTimeColour);
        if (!heading)
            for (FittedLabel* label : {r.name, r.total}) label->JoinGroup(&scoreText_);
        // A column in the middle: on a wide screen a name and its total stay within one look.
        line->addStretch(2);
        line->addWidget(r.name, 12);
        line->addWidget(r.joker, 4);
        line->addWidget(r.round, 4);
        line->addWidget(r.total, 4);
        line->addStretch(2);
        scores->addWidget(r.row, heading ? 1 : 2);
    };
    newScoreRow(ScoreHeadings, true);
    for (ScoreRow& r : ScoreRows) newScoreRow(r, false);
    outer->addWidget(scoreArea_, 22);
    scoreArea_->hide();
    rollCallArea_ = new QWidget(this);
    auto* rollCall = new QVBoxLayout(rollCallArea_);
    rollCall->setContentsMargins(0, 0, 0, 0);
    rollCall->setSpacing(0);
    RollCallHeading = NewLabel(rollCallArea_, Qt::AlignCenter, kReadyColour);
    rollCall->addWidget(RollCallHeading, 5);
    // Taken by reference, so that the new label lands in the array and not in a copy of the
    // pointer.
    for (FittedLabel*& row : RollCallRows) {
        row = NewLabel(rollCallArea_, Qt::AlignVCenter | Qt::AlignLeft, kTieColour);
        row->JoinGroup(&rollCallText_);
        rollCall->addWidget(row, 2);
    }
    outer->addWidget(rollCallArea_, 22);
    rollCallArea_->hide();
    // The notices that still hold: never the largest text on the screen.
    FalseStarts = NewLabel(this, Qt::AlignCenter, kFalseStartColour, 48);
    outer->addWidget(FalseStarts, 2);

    // Comes after the building, since a notice from the round draws into the labels at once.
    round_.AddObserver(this);
    Refresh();
    // Refresh draws only if the language differs from the one remembered, so the first picture
    // must not depend on it.
    Render();
}

// The round must outlive this window. It is told to forget the window first, so that no notice
// reaches one whose labels are being destroyed.
AudienceWindow::~AudienceWindow() {
    round_.RemoveObserver(this);
}

// This and the following notices ignore their details and redraw everything from the round's
// present state, so the picture does not depend on which of them came last.
void AudienceWindow::PlacesEntered(const Round&, std::size_t) {
    Render();
}

void AudienceWindow::RoundCleared(const Round&) {
    Render();
}

void AudienceWindow::BusStateChanged(const Round&) {
    Render();
}

void AudienceWindow::ConnectionChanged(const Round&) {
    Render();
}

void AudienceWindow::QuestionChanged(const Round&) {
    Render();
}

void AudienceWindow::Refresh() {
    // Only the title has to be renewed by hand; the other texts are looked up in the current
    // language by every Render.
    if (Settings.language == language_) return;
    language_ = Settings.language;
    setWindowTitle(QString::fromUtf8(AudienceTextsFor(language_).title));
    Render();
}

bool AudienceWindow::ShowsScores() const {
    // Answers from the model last drawn, so it tells what the audience sees and not what the next
    // Render would show.
    return shown_.stage == ScreenModel::Stage::Scores;
}

// Takes the time from the caller, so the clock can be drawn for the same moment that the caller
// uses elsewhere.
void AudienceWindow::ShowClock(std::int32_t nowMs) {
    Render(nowMs);
}

void AudienceWindow::Render() {
    Render(MillisecondClock());
}

void AudienceWindow::Render(std::int32_t nowMs) {
    // The one place where the state is read; the drawing below uses this model, so its parts agree
    // with each other. Areas about to be hidden are filled or blanked as well, so no old text
    // shows when their stage returns.
    shown_ = DescribeScreen(round_, ButtonTable, Settings.language, nowMs);
    const ScreenModel& m = shown_;
    const AudienceTexts& t = AudienceTextsFor(Settings.language);

    // The band across the top: a fault, or nothing (it keeps its room).
    BusText->SetFittedText(Utf8(m.faultText));
    // Both branches paint, because the label is reused: the second one removes the red band once
    // the fault is over.
    if (m.fault)
        Paint(BusText, kNameColour, &kFaultBackground);
    else
        Paint(BusText, kNameColour);
    QuestionText->SetFittedText(Utf8(m.headlineText));
    Paint(QuestionText, m.headline == Headline::Right      ? kReadyColour
                        : m.headline == Headline::Reopened ? kTieColour
                                                           : kTimeColour);
    // A round number of 0 or less means that no round is under way; the question's text then
    // stands without a round name.
    QuestionNumber->SetFittedText(m.round > 0 ? Utf8(m.questionText) + QStringLiteral(" \u00b7 ") +
                                                    Utf8(m.roundName)
                                              : Utf8(m.questionText));
    ReadyText->SetFittedText(Utf8(m.restText));
    Paint(ReadyText, m.ready ? kReadyColour : kQuietColour);
    QStringList notices;
    for (const std::string& n : m.notices) notices << Utf8(n);
    // All notices share a single line, so the text shrinks as more are added. Without notices the
    // line is blank but keeps its height.
    FalseStarts->SetFittedText(notices.join(QStringLiteral("   ")));

    // The stage has one value, so at most one of these four areas is visible.
    restArea_->setVisible(m.stage == ScreenModel::Stage::Rest);
    rankArea_->setVisible(m.stage == ScreenModel::Stage::Ranking);
    scoreArea_->setVisible(m.stage == ScreenModel::Stage::Scores);
    rollCallArea_->setVisible(m.stage == ScreenModel::Stage::RollCall);

    // The roll call: its count, then its findings, one a row.
    RollCallHeading->SetFittedText(Utf8(m.rollCallHeading));
    for (int r = 0; r < kRollCallRows; ++r) {
        const auto lines = static_cast<int>(m.rollCallLines.size());
        // With 8 rows and 11 findings, for example, the last row has r = 7 and shows +4: the
        // finding it would have held is counted too.
        QString text = r < lines ? Utf8(m.rollCallLines[static_cast<std::size_t>(r)]) : QString();
        // The last row tells how many more there are.
        if (r == kRollCallRows - 1 && lines > kRollCallRows)
            text = QStringLiteral("\u2026 +%1").arg(lines - r);
        RollCallRows[static_cast<std::size_t>(r)]->SetFittedText(text);
    }

    // The scoreboard, highest first, the leaders on a band.
    // With a round under way, its points beside the totals under headings of their own, and
    // the joker's mark beside its team.
    ScoresTitle->SetFittedText(m.round > 0 ? Utf8(m.scoresTitle) + QStringLiteral(" \u00b7 ") +
                                                 Utf8(m.roundName)
                                           : Utf8(m.scoresTitle));
    ScoreHeadings.round->SetFittedText(Utf8(m.roundHeading));
    ScoreHeadings.total->SetFittedText(Utf8(m.totalHeading));
    for (std::size_t r = 0; r < ScoreRows.size(); ++r) {
        const ScoreRow& row = ScoreRows[r];
        // Rows without a team are blanked, not hidden, so the others keep their height however few
        // teams have scored.
        const bool filled = r < m.scores.size();
        row.name->SetFittedText(filled ? Utf8(m.scores[r].team) : QString());
        row.joker->SetFittedText(filled && m.scores[r].joker ? Utf8(m.jokerText) : QString());
        // During a round a team without points shows its 0; outside a round the column is empty.
        row.round->SetFittedText(filled && m.round > 0 ? QString::number(m.scores[r].roundPoints)
                                                       : QString());
        row.total->SetFittedText(filled ? QString::number(m.scores[r].total) : QString());
        // The order of teams changes between drawings, so a row that no longer holds a leader must
        // lose its band.
        if (filled && m.scores[r].leader)
            Paint(row.row, kNameColour, &kLeaderBackground);
        else
            Paint(row.row, kNameColour);
    }

    // The ranking: one row per team; a team ruled wrong greyed in its place, the team that
    // answers on a band with the clock beside it, wherever it stands.
    const auto paintName = [](FittedLabel* label, const ScreenRow& r) {
        // The label may have shown another team before, so the colour is set every time and not
        // only for a wrong answer.
        Paint(label, r.wrong ? kWrongColour : kNameColour);
        label->SetFittedText(Utf8(r.name));
    };
    const auto band = [](QWidget* row, const ScreenRow* r) {
        // No team at this place counts as not answering, which clears a band left by an earlier
        // drawing.
        if (r != nullptr && r->answering)
            Paint(row, kNameColour, &kAnsweringBackground);
        else
            Paint(row, kNameColour);
    };
    const QString tie = QString::fromUtf8(t.tie);
    // Points into shown_, so it holds only until the next Render replaces the model.
    const ScreenRow* first = m.rows.empty() ? nullptr : &m.rows[0];
    FirstPlace->SetFittedText(first ? QStringLiteral("1:") : QString());
    if (first)
        paintName(FirstName, *first);
    else
        FirstName->SetFittedText({});
    FirstMark->SetFittedText(first && first->tie ? tie : QString());
    band(FirstRow, first);
    const bool firstClock = first && first->answering && m.clockRuns;
    // Hidden and not just blanked, so that the first name gains the clock's width: 30 of 31 parts
    // of the row where it otherwise has 30 of 37. The rows below keep their clock column, and
    // their names do not shift.
    ClockText->setVisible(firstClock);
    ClockText->SetFittedText(firstClock ? Utf8(m.clockText) : QString());
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        const PlaceRow& row = Rows[i];
        // The model's first row is drawn large above, so Rows[0] shows m.rows[1]. With three rows
        // in the model, i = 1 gives k = 2, the last one filled; from i = 2 on the rows are
        // blanked.
        const std::size_t k = i + 1;
        const ScreenRow* r = k < m.rows.size() ? &m.rows[k] : nullptr;
        band(row.row, r);
        if (r == nullptr) {
            for (FittedLabel* label : {row.place, row.name, row.time, row.mark, row.clock})
                label->SetFittedText({});
            continue;
        }
        // The number is the model's own and is not counted from k. The padding to two characters
        // gives one-digit and two-digit places a similar width.
        row.place->SetFittedText(QString::asprintf("%2d:", r->place));
        paintName(row.name, *r);
        row.time->SetFittedText(Utf8(r->time));
        row.mark->SetFittedText(r->tie ? tie : QString());
        row.clock->SetFittedText(r->answering && m.clockRuns ? Utf8(m.clockText) : QString());
    }
    // Takes off the large first row and the small ones. If there were 5 small rows, 9 teams would
    // leave 9 - 1 - 5 = 3 to mention. The cast comes before the subtraction because an unsigned
    // size would wrap round with few teams, where a negative result must simply show nothing.
    const auto unshown = static_cast<int>(m.rows.size()) - 1 - kFollowingRows;
    MoreText->SetFittedText(unshown > 0 ? QString::asprintf(t.morePlaces, unshown) : QString());
}

// The window carries out neither wish itself; it only emits a signal and leaves the action to
// whoever is connected. Other keys go to QWidget.
void AudienceWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            // One question per press of the clicker, not one per repeat.
            if (!event->isAutoRepeat()) emit resetRequested();
            // Also reached by the repeats of a held key, which are swallowed here and not passed
            // on.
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
    // A fortieth of the shorter side, in whole pixels: 768 / 40 gives 19 at the starting size. The
    // columns of the small rows get the same gap, so the spacing grows with the screen as the text
    // does.
    const int margin = std::min(width(), height()) / 40;
    layout()->setContentsMargins(margin, margin, margin, margin);
    for (const PlaceRow& row : Rows) row.row->layout()->setSpacing(margin);
}

}  // namespace zebbo
