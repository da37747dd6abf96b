/*
 * Draws a window that switches between a resting view and a ranking of presses, with each text in
 * a font measured to fill its box. Enter appends presses and Clear drops them; both end in
 * ShowRanking, which fills the labels anew from entries_, roundStart_ and the current language,
 * while MarkFor chooses the word beside a place. Refresh is meant to be called again and again: it
 * compares the language and the bus state with those last shown and redraws only after a change.
 * Keys that act on the round or the window leave as signals, so the window changes neither by
 * itself.
 */
#include "app/audience_window.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/texts.h"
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

// Sets the colours in all three palette groups, so the window looks the same when another window
// has the focus. Without a background the widget does not fill itself and its parent's colour
// shows through.
void Paint(QWidget* widget, const QColor& text, const QColor* background = nullptr) {
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, text);
        if (background) palette.setColor(group, QPalette::Window, *background);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(background != nullptr);
}

FittedLabel* NewLabel(QWidget* parent, Qt::Alignment alignment, const QColor& colour,
                      int maxPixels = 1000) {
    auto* label = new FittedLabel(parent, maxPixels);
    label->setAlignment(alignment);
    Paint(label, colour);
    return label;
}

int TextWidth(const QFontMetrics& metrics, const QString& text) {
    // The advance is how far the pen moves and the bounding rectangle is where the ink lies; ink
    // can reach past the advance, so the larger of the two decides.
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
}

}  // namespace

FittedLabel::FittedLabel(QWidget* parent, int maxPixels) : QLabel(parent), maxPixels_(maxPixels) {
    setTextFormat(Qt::PlainText);  // team names are never markup
    setWordWrap(false);
    // The layout then ignores the label's size hint and shares out space by stretch factors alone.
    // Otherwise a long name would push its box wider instead of getting a smaller font.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QFont bold(QStringLiteral("Arial"));
    bold.setBold(true);
    setFont(bold);
}

void FittedLabel::SetFittedText(const QString& text) {
    // ShowRanking sets its labels anew on each call, so unchanged text skips the measuring in Fit.
    // The font still suits it, because resizeEvent fits again whenever the box changes.
    if (text == this->text()) return;
    setText(text);
    Fit();
}

bool FittedLabel::TextFits() const {
    const QRect box = contentsRect();
    const QFontMetrics metrics(font());
    return TextWidth(metrics, text()) <= box.width() && metrics.height() <= box.height();
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void FittedLabel::Fit() {
    const QRect box = contentsRect();
    // Without text or a box there is nothing to measure; the next new text or resize calls Fit
    // again.
    if (text().isEmpty() || box.width() <= 0 || box.height() <= 0) return;
    QFont fitted = font();
    int pixels = std::max(1, std::min(maxPixels_, box.height()));
    fitted.setPixelSize(pixels);
    // One step by the measured proportions, then down a pixel at a time: the width of a text
    // does not scale exactly with its font's size.
    {
        const QFontMetrics metrics(fitted);
        // Example: in a box of 400 by 100, a text measuring 800 by 110 at 100 pixels gives
        // min(0.5, 0.91), so the search below starts at 50 pixels. The inner max calls keep a zero
        // measurement from becoming a divisor.
        const double scale =
            std::min(static_cast<double>(box.width()) / std::max(1, TextWidth(metrics, text())),
                     static_cast<double>(box.height()) / std::max(1, metrics.height()));
        if (scale < 1) pixels = std::max(1, static_cast<int>(pixels * scale));
    }
    // The loop must end: pixels starts at 1 or more, and size 1 is accepted even if the text is
    // still too large.
    for (;; --pixels) {
        fitted.setPixelSize(pixels);
        const QFontMetrics metrics(fitted);
        if (pixels == 1 ||
            (TextWidth(metrics, text()) <= box.width() && metrics.height() <= box.height()))
            break;
    }
    setFont(fitted);
}

AudienceWindow::AudienceWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("AudienceWindow"));
    Paint(this, kNameColour, &kRoomBackground);
    // The window is still hidden here, so Qt holds the resize event back until it is shown; by
    // then the layouts that resizeEvent uses exist.
    resize(1024, 768);

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    BusText = NewLabel(this, Qt::AlignCenter, kNameColour);
    Paint(BusText, kNameColour, &kFaultBackground);
    BusText->hide();
    outer->addWidget(BusText, 3);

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
    // The two areas are never visible together and a hidden widget takes no space, so the visible
    // one gets 22 of 25 parts under a bus fault and the full height otherwise.
    outer->addWidget(restArea_, 22);

    rankArea_ = new QWidget(this);
    auto* rank = new QVBoxLayout(rankArea_);
    rank->setContentsMargins(0, 0, 0, 0);
    rank->setSpacing(0);
    FirstName = NewLabel(rankArea_, Qt::AlignCenter, kNameColour);
    FirstMark = NewLabel(rankArea_, Qt::AlignCenter, kTieColour);
    // The stretches in this area add up to 9 + 2 + 6 * 2 + 1 = 24, which gives the first name
    // three eighths of the height. Changing kFollowingRows changes that share.
    rank->addWidget(FirstName, 9);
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

    // Both remembered values start at -1, which lets this first call through to fill in the title
    // and the texts.
    Refresh();
}

void AudienceWindow::Enter(const std::vector<RankedPress>& presses) {
    // The new presses go behind those already shown. MarkFor compares neighbours and ShowRanking
    // takes index 0 as the first place, so callers must hand presses over in place order across
    // calls too.
    entries_.insert(entries_.end(), presses.begin(), presses.end());
    ShowRanking();
}

void AudienceWindow::Clear() {
    entries_.clear();
    // Buttons are judged against this moment, so it has to be taken when the round begins and not
    // when the first press arrives.
    roundStart_ = MicrosecondClock();
    ShowRanking();
}

void AudienceWindow::Refresh() {
    const std::int32_t language = Settings.language;
    // Relaxed order is enough: only the number itself is used, and no other data is read on the
    // strength of it.
    const std::int32_t bus = busState.load(std::memory_order_relaxed);
    if (language == language_ && bus == busState_) return;
    language_ = language;
    busState_ = bus;
    const AudienceTexts& t = AudienceTextsFor(language);
    setWindowTitle(QString::fromUtf8(t.title));
    ReadyText->SetFittedText(QString::fromUtf8(t.ready));
    // A state that is none of the named ones still shows the general fault text, so a new state
    // cannot pass unnoticed.
    const char* fault = bus == kBusWorking        ? nullptr
                        : bus == kBusNotAnswering ? t.busNotAnswering
                        : bus == kBusShorted      ? t.busShorted
                        : bus == kBusAdapterLost  ? t.busAdapterLost
                                                  : t.busFault;
    if (fault) BusText->SetFittedText(QString::fromUtf8(fault));
    BusText->setVisible(fault != nullptr);
    // The marks and the count of further places are worded in the language too, so the ranking is
    // written again.
    ShowRanking();
}

QString AudienceWindow::MarkFor(std::size_t index) const {
    const AudienceTexts& t = AudienceTextsFor(Settings.language);
    const auto falseStart = [&](std::size_t k) {
        return HeldAtRoundStart(entries_[k].window, roundStart_);
    };
    // A false start outranks a tie: such a press gets this mark even when its window overlaps a
    // neighbour's.
    if (falseStart(index)) return QString::fromUtf8(t.falseStart);
    // A false start overlaps whatever came before it; that is no tie between two presses.
    const auto tiedWithPrevious = [&](std::size_t k) {
        return k > 0 && !falseStart(k) && !falseStart(k - 1) &&
               WindowsOverlap(entries_[k - 1].window, entries_[k].window);
    };
    // Both partners of a tie are marked, so the next press is checked as well. If the windows of
    // presses 0 and 1 overlap but those of 1 and 2 do not, 0 and 1 get the mark and 2 stays blank.
    if (tiedWithPrevious(index) || (index + 1 < entries_.size() && tiedWithPrevious(index + 1)))
        return QString::fromUtf8(t.tie);
    return {};
}

void AudienceWindow::ShowRanking() {
    const bool ranking = !entries_.empty();
    restArea_->setVisible(!ranking);
    rankArea_->setVisible(ranking);
    // The hidden labels keep their old texts; the next ranking overwrites or empties each of them
    // before it is seen.
    if (!ranking) return;
    const auto markColour = [this](std::size_t k) {
        // A place without a mark also gets the tie colour, which does not show because its text is
        // empty.
        return HeldAtRoundStart(entries_[k].window, roundStart_) ? kFalseStartColour : kTieColour;
    };
    FirstName->SetFittedText(QString::fromUtf8(entries_[0].team));
    FirstMark->SetFittedText(MarkFor(0));
    Paint(FirstMark, markColour(0));
    for (std::size_t r = 0; r < Rows.size(); ++r) {
        const PlaceRow& row = Rows[r];
        const std::size_t k = r + 1;
        if (k >= entries_.size()) {
            // The row is emptied but not hidden, so it keeps its height and the other places do
            // not move as presses come in.
            for (FittedLabel* label : {row.place, row.name, row.time, row.mark})
                label->SetFittedText({});
            continue;
        }
        const RankedPress& entry = entries_[k];
        row.place->SetFittedText(QString::asprintf("%2d:", entry.place));
        row.name->SetFittedText(QString::fromUtf8(entry.team));
        row.time->SetFittedText(QString::fromLatin1(entry.shown));
        row.mark->SetFittedText(MarkFor(k));
        Paint(row.mark, markColour(k));
    }
    // With 9 entries, 9 - 1 - 6 leaves 2 to count; with 7 or fewer the result is zero or negative
    // and the line stays empty. The cast comes first because an unsigned difference would wrap
    // round.
    const auto unshown = static_cast<int>(entries_.size()) - 1 - kFollowingRows;
    MoreText->SetFittedText(
        unshown > 0 ? QString::asprintf(AudienceTextsFor(Settings.language).morePlaces, unshown)
                    : QString());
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
    // At 1024 by 768 this is 768 / 40 = 19 pixels, used round the window and between the columns
    // of a row.
    const int margin = std::min(width(), height()) / 40;
    layout()->setContentsMargins(margin, margin, margin, margin);
    for (const PlaceRow& row : Rows) row.row->layout()->setSpacing(margin);
}

}  // namespace zebbo
