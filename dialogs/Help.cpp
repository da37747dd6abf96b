#include "dialogs/Help.h"

#include <QKeyEvent>
#include <QProxyStyle>
#include <QScrollBar>
#include <QShowEvent>

#include "dialogs/form_design.h"
#include "dialogs/modal_result.h"
#include "resources/resources.h"
#include "state/program_state.h"

namespace zebbo {

namespace {

// The window's scroll bar is 16 pixels wide with 16-pixel buttons, whatever the style's own
// width is.
class SixteenPixelScrollBars : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return 16;
        if (metric == PM_ScrollBarSliderMin) return 16;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

THelpForm::THelpForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    InitResources();
    setupUi(this);
    ApplyFormDesign(this);
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);

    FollowLanguage();

    auto* style = new SixteenPixelScrollBars;
    style->setParent(this);
    HelpScroll->verticalScrollBar()->setStyle(style);
    // The content follows the scroll box while it is dragged, not only when it is let go.
    HelpScroll->verticalScrollBar()->setTracking(true);
}

void THelpForm::FollowLanguage() {
    const std::int32_t language = Settings.language == 0 ? 0 : 1;
    if (language == shownLanguage_) return;
    shownLanguage_ = language;
    HelpMemo->setPlainText(HelpText(language));
    HelpMemo->moveCursor(QTextCursor::Start);
}

void THelpForm::reject() {
    done(kMrCancel);
}

void THelpForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void THelpForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    FollowLanguage();
    CentreOnScreen(this);
    // The text has the keyboard at once (arrows and Page Up/Down scroll it), not only once
    // the window system has activated the window, which a busy machine does late.
    HelpMemo->setFocus(Qt::OtherFocusReason);
}

}  // namespace zebbo
