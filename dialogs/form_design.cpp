#include "dialogs/form_design.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "dialogs/colours.h"

namespace zebbo {

namespace {

void ApplyTo(QWidget* widget) {
    const QVariant pixelSize = widget->property("pixelSize");
    if (pixelSize.isValid()) {
        QFont font = widget->font();
        font.setPixelSize(pixelSize.toInt());
        widget->setFont(font);
    }
    const QVariant background = widget->property("backgroundColour");
    if (background.isValid()) SetBackground(widget, background.value<QColor>());
    const QVariant text = widget->property("textColour");
    if (text.isValid()) SetTextColour(widget, text.value<QColor>());
}

}  // namespace

void ApplyFormDesign(QWidget* form) {
    ApplyTo(form);
    for (QWidget* child : form->findChildren<QWidget*>()) ApplyTo(child);
}

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // Before the first showing the frame is not known yet; the client area stands in for it.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace zebbo
