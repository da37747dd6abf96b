/*
 * Draws a NightReport on A4 pages with QPainter, taking the words and the time format from the
 * HTML side so that both read alike. WriteNightReportPdf sets up the application, writer, painter
 * and font in that order, then hands text to Pages, which tracks how far down the page it has come
 * and breaks pages. The chart is the exception: Pages only reserves its space, and DrawRace paints
 * into it with the same painter. Sections follow one another in drawing order, since nothing
 * already drawn is moved.
 */
#include "report_pdf/report_pdf.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <memory>

namespace zebbo {
namespace {

// Passes the length along, so the text is not measured by a closing zero.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Joined(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& s : list) out << Utf8(s);
    return out.join(QStringLiteral(", "));
}

// Draws line after line down the page, and starts a new page when one is full.
class Pages {
  public:
    // The painter must already be active and carry the body font, because the page size and the
    // line height (1.4 times the font's height) are read once, here. Neither pointer is owned, and
    // both must outlive this object.
    Pages(QPdfWriter* writer, QPainter* painter) : writer_(writer), p_(painter) {
        width_ = painter->viewport().width();
        height_ = painter->viewport().height();
        line_ = painter->fontMetrics().height() * 14 / 10;
    }
    void Heading(const QString& text, int size) {
        // Asks for more than the heading needs, so that it is not left alone at the foot of a
        // page. At 13 points over a 10-point body it uses about 2.65 of the 4.2 text heights asked
        // for, which leaves room for one row of 1.4.
        Room(line_ * 3);
        QFont font = p_->font();
        font.setPointSize(size);
        font.setBold(true);
        p_->save();
        p_->setFont(font);
        // Measured for the writer, whose resolution differs from a screen's. After this step y_ is
        // the heading's baseline.
        y_ += QFontMetrics(font, writer_).height() * 3 / 2;
        p_->drawText(0, y_, text);
        p_->restore();
        y_ += line_ / 2;
    }
    // A row of cells at the given fractions of the width.
    void Row(const QStringList& cells, const std::vector<double>& at, bool bold = false) {
        Room(line_);
        y_ += line_;
        QFont font = p_->font();
        font.setBold(bold);
        p_->save();
        p_->setFont(font);
        for (int k = 0; k < cells.size(); ++k) {
            const int x = static_cast<int>(at[static_cast<std::size_t>(k)] * width_);
            const int w =
                static_cast<int>(
                    (k + 1 < cells.size() ? at[static_cast<std::size_t>(k + 1)] : 1.0) * width_) -
                x;
            // Text too long for its cell ends in an ellipsis and is not wrapped, so a row is one
            // line high whatever it holds. The third of a line held back keeps neighbouring
            // columns apart. The metrics are taken after setFont, so bold text is measured as
            // bold.
            p_->drawText(QRect(x, y_ - line_, w, line_), Qt::AlignLeft | Qt::AlignVCenter,
                         p_->fontMetrics().elidedText(cells[k], Qt::ElideRight, w - line_ / 3));
        }
        p_->restore();
    }
    void Text(const QString& text) { Row({text}, {0.0}); }
    // A block of the given height; its top-left corner.
    QPoint Block(int height) {
        Room(height);
        const QPoint at(0, y_ + line_ / 2);
        y_ += height + line_;
        return at;
    }
    int Width() const { return width_; }

  private:
    // Must run before y_ is moved or anything is drawn for the piece. A piece that ends exactly at
    // height_ still fits.
    void Room(int height) {
        if (y_ + height <= height_) return;
        writer_->newPage();
        y_ = 0;
    }
    QPdfWriter* writer_;
    QPainter* p_;
    int width_ = 0, height_ = 0, line_ = 0, y_ = 0;
};

const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                Qt::DashDotDotLine};

// Uses the same scale rules as RaceSvg, so both charts show the same picture; a change to one
// belongs in the other as well.
void DrawRace(QPainter* p, const NightReport& r, QRect area) {
    // Zero always lies within the scale and the span is at least 1, so y() has no zero to divide
    // by.
    std::int32_t low = 0, high = 1;
    for (const auto& line : r.race)
        for (const std::int32_t v : line) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    // The right quarter is kept for the names, the left sixteenth for the scale's two numbers, and
    // the bottom twelfth for the question numbers.
    const int labels = area.width() / 4;
    const QRect plot = area.adjusted(area.width() / 16, 0, -labels, -area.height() / 12);
    const std::size_t columns = r.raceQuestions.size();
    const auto x = [&](std::size_t k) {
        return plot.left() + (columns <= 1 ? 0.0
                                           : static_cast<double>(k) * plot.width() /
                                                 static_cast<double>(columns - 1));
    };
    const auto y = [&](std::int32_t v) {
        return plot.top() +
               static_cast<double>(high - v) * plot.height() / static_cast<double>(high - low);
    };
    p->save();
    // A pen of width 0 draws one device pixel wide at any resolution.
    p->setPen(QPen(Qt::gray, 0));
    p->drawLine(QPointF(plot.left(), y(0)), QPointF(plot.right(), y(0)));
    p->setPen(QPen(Qt::black, 0));
    const QFontMetrics metrics = p->fontMetrics();
    for (const std::int32_t v : {low, high})
        p->drawText(QPointF(area.left(), y(v) + metrics.ascent() / 2.0), QString::number(v));
    // Every number is moved left by half the width of two digits, so 12 is centred under its
    // column.
    for (std::size_t k = 0; k < columns; ++k)
        p->drawText(
            QPointF(x(k) - metrics.horizontalAdvance(QStringLiteral("00")) / 2.0, area.bottom()),
            QString::number(r.raceQuestions[k]));
    // Tied to the chart's width, so the lines keep their proportion if the resolution changes.
    const double thick = area.width() / 300.0;
    double labelY = -1e9;
    for (std::size_t t = 0; t < r.race.size(); ++t) {
        // After five styles the thickness goes up a step: the eighth team (t = 7) gets the dotted
        // style (7 % 5 = 2) at twice the base width (1 + 7 / 5 = 2).
        QPen pen(Qt::black, thick * (1 + static_cast<double>(t / std::size(kStyles))));
        pen.setStyle(kStyles[t % std::size(kStyles)]);
        p->setPen(pen);
        QPainterPath path;
        for (std::size_t k = 0; k < r.race[t].size(); ++k) {
            const QPointF at(x(k), y(r.race[t][k]));
            if (k == 0)
                path.moveTo(at);
            else
                path.lineTo(at);
        }
        p->drawPath(path);
        if (!r.race[t].empty()) {
            // The teams come highest first: each name at least a line below the one before,
            // so that equal totals do not print over each other.
            const QPointF end(x(columns - 1), y(r.race[t].back()));
            labelY = std::max(end.y(), labelY + metrics.height());
            // A short sample in the team's own pen, because a name that was pushed down no longer
            // stands beside its line. It has to be drawn before the thin pen for the text is set.
            p->drawLine(QPointF(end.x() + thick * 4, labelY),
                        QPointF(end.x() + thick * 16, labelY));
            p->setPen(QPen(Qt::black, 0));
            p->drawText(QPointF(end.x() + thick * 20, labelY + metrics.ascent() / 2.0),
                        QStringLiteral("%1 (%2)").arg(Utf8(r.raceTeams[t])).arg(r.race[t].back()));
        }
    }
    p->restore();
}

}  // namespace

bool WriteNightReportPdf(const NightReport& r, std::int32_t language, const std::string& path,
                         std::string* error) {
    // QPdfWriter draws text through Qt Gui, which wants an application: an off-screen one when
    // the caller (the probe) has none.
    std::unique_ptr<QGuiApplication> app;
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static and writable.
    static int argc = 1;
    static char name[] = "zebborank-probe";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        // Has to be set before the application is made, since the constructor chooses the
        // platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    // The path is read in the system's encoding, unlike the names in the report, which are read as
    // UTF-8.
    const QString file = QString::fromLocal8Bit(path.c_str());
    QPdfWriter writer(file);
    // Page size and resolution come before begin(), so the first page and the viewport that Pages
    // reads already follow them. At 300 dots per inch a point is about 4.2 units, so 10-point text
    // is about 42 units high.
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    const ReportTexts& t = ReportTextsFor(language);
    writer.setTitle(QString::fromUtf8(t.title));
    writer.setCreator(QStringLiteral("Zebborank"));
    QPainter painter;
    // error may be null, in which case only the return value tells of the failure.
    if (!painter.begin(&writer)) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    // Set before Pages is made, which takes its line height from it. Headings and bold rows are
    // variations of this same font.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    painter.setFont(font);
    Pages pages(&writer, &painter);
    const auto word = [](const char* text) { return QString::fromUtf8(text); };

    pages.Heading(word(t.title), 18);
    pages.Heading(word(t.standings), 13);
    pages.Row({QStringLiteral("#"), word(t.team), word(t.total)}, {0.0, 0.06, 0.6}, true);
    for (std::size_t k = 0; k < r.standings.size(); ++k)
        pages.Row({QString::number(k + 1), Utf8(r.standings[k].team),
                   QString::number(r.standings[k].total)},
                  {0.0, 0.06, 0.6});

    pages.Heading(word(t.race), 13);
    pages.Text(word(t.raceNote));
    const int chartHeight = pages.Width() / 2;
    // Starts a new page if the chart does not fit, so it is never split over two.
    const QPoint at = pages.Block(chartHeight);
    DrawRace(&painter, r, QRect(at, QSize(pages.Width(), chartHeight)));

    // Shared by the header and the rows, so that the columns line up.
    const std::vector<double> roundColumns{0.0, 0.34, 0.46, 0.66, 0.8};
    if (!r.rounds.empty()) {
        pages.Heading(word(t.rounds), 13);
        pages.Row({word(t.roundName), word(t.questionsRange), word(t.points), word(t.jokers),
                   word(t.best)},
                  roundColumns, true);
        for (const ReportRound& rr : r.rounds)
            pages.Row(
                {QStringLiteral("%1. %2").arg(rr.round.number).arg(Utf8(rr.round.name)),
                 QStringLiteral("%1\u2013%2").arg(rr.round.firstQuestion).arg(rr.lastQuestion),
                 QStringLiteral("%1 / %2").arg(rr.round.pointsRight).arg(rr.round.pointsWrong),
                 Joined(rr.jokers),
                 rr.points.empty() ? QString()
                                   : QStringLiteral("%1 (%2)")
                                         .arg(Utf8(rr.points.front().team))
                                         .arg(rr.points.front().total)},
                roundColumns);
    }

    const std::vector<double> questionColumns{0.0, 0.1, 0.45, 0.6};
    pages.Heading(word(t.questions), 13);
    pages.Row({word(t.question), word(t.firstPress), word(t.reaction), word(t.ruling)},
              questionColumns, true);
    // The cells are worded as in the HTML table but not escaped, since drawText prints the
    // characters as they are.
    for (const ReportQuestion& q : r.questions) {
        QString ruling;
        if (!q.wrongTeams.empty()) ruling = word(t.wrong) + ": " + Joined(q.wrongTeams);
        if (!q.rightTeams.empty())
            ruling += (ruling.isEmpty() ? QString() : QStringLiteral("; ")) + word(t.right) + ": " +
                      Joined(q.rightTeams);
        QString first = Utf8(q.firstTeam);
        if (q.tie) first += QStringLiteral(" (") + word(t.tie) + ")";
        if (!q.falseStarts.empty())
            first += QStringLiteral(" [") + word(t.falseStart) + ": " + Joined(q.falseStarts) + "]";
        pages.Row(
            {QString::number(q.number), first, Utf8(ReportSeconds(q.reactionMs, language)), ruling},
            questionColumns);
    }

    if (!r.pressLog) {
        pages.Text(word(t.noPressLog));
    } else {
        pages.Heading(word(t.fastest), 13);
        // The first arg fills %1, the call with three strings fills %2 to %4 together, and the
        // last one fills the question's number.
        for (std::size_t k = 0; k < r.fastest.size(); ++k)
            pages.Text(QStringLiteral("%1. %2 \u2013 %3 (%4 %5)")
                           .arg(k + 1)
                           .arg(Utf8(r.fastest[k].team),
                                Utf8(ReportSeconds(r.fastest[k].ms, language)), word(t.question))
                           .arg(r.fastest[k].question));
        pages.Heading(word(t.tiesAndFalseStarts), 13);
        // The count replaces the literal characters %d; no printf is involved, so any other
        // conversion in the word table would be printed as it stands.
        pages.Text(word(t.tiesLine).replace(QStringLiteral("%d"), QString::number(r.ties)));
        pages.Text(
            word(t.falseStartsLine).replace(QStringLiteral("%d"), QString::number(r.falseStarts)));
        pages.Text(
            word(t.earlyLine).replace(QStringLiteral("%d"), QString::number(r.earlyPresses)));
        pages.Heading(word(t.health), 13);
        for (const std::string& line : r.health) pages.Text(Utf8(line));
        if (r.health.empty()) pages.Text(word(t.healthNone));
    }
    if (!r.warnings.empty()) {
        pages.Heading(word(t.warnings), 13);
        for (const std::string& w : r.warnings) pages.Text(Utf8(w));
    }
    // Ended by hand, not left to the destructor, so that a failure while finishing the document
    // reaches the caller.
    if (!painter.end()) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace zebbo
