#include "dialogs/form_design.h"

#include <QFont>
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

void InstallFontSubstitutions() {
    // The forms name the classic dialog face "MS Sans Serif". Liberation Sans has nearly its
    // widths, so captions fit their controls as designed; fontconfig alone would pick a
    // wider face (DejaVu Sans) and cut captions off.
    static const bool installed = [] {
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                                  QStringLiteral("Liberation Sans"));
        return true;
    }();
    (void)installed;
}

void ApplyFormDesign(QWidget* form) {
    InstallFontSubstitutions();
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
