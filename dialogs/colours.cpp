#include "dialogs/colours.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace zebbo {

namespace {

constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive,
                                            QPalette::Disabled};

// The roles a control paints its background and text with. Lists and text boxes paint
// their contents in Base and Text, whatever their own roles say.
QPalette::ColorRole BackgroundRole(const QWidget* widget) {
    if (qobject_cast<const QAbstractScrollArea*>(widget) != nullptr) return QPalette::Base;
    return widget->backgroundRole();
}

QPalette::ColorRole TextRole(const QWidget* widget) {
    if (qobject_cast<const QAbstractScrollArea*>(widget) != nullptr) return QPalette::Text;
    return widget->foregroundRole();
}

}  // namespace

QColor BackgroundColour(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, BackgroundRole(widget));
}

QColor TextColour(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, TextRole(widget));
}

void SetBackground(QWidget* widget, const QColor& background) {
    QPalette palette = widget->palette();
    for (auto group : kGroups) palette.setColor(group, BackgroundRole(widget), background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void SetTextColour(QWidget* widget, const QColor& text) {
    QPalette palette = widget->palette();
    for (auto group : kGroups) palette.setColor(group, TextRole(widget), text);
    widget->setPalette(palette);
}

void SetColours(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    for (auto group : kGroups) {
        palette.setColor(group, BackgroundRole(widget), background);
        palette.setColor(group, TextRole(widget), text);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QColor WindowColour() {
    return QApplication::palette().color(QPalette::Active, QPalette::Base);
}

QColor InactiveBorderColour() {
    // The classic desktop's inactive border is silver. The styles' own window colour
    // (#EFEFEF and the like) is hardly different from white, so a list set to it would not
    // look switched off while a button is being edited.
    return kSilver;
}

}  // namespace zebbo
