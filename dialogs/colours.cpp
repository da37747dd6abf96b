#include "dialogs/colours.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace zebbo {

namespace {

constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive,
                                            QPalette::Disabled};

}  // namespace

QColor BackgroundColour(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, widget->backgroundRole());
}

QColor TextColour(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, widget->foregroundRole());
}

void SetBackground(QWidget* widget, const QColor& background) {
    QPalette palette = widget->palette();
    for (auto group : kGroups) palette.setColor(group, widget->backgroundRole(), background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void SetTextColour(QWidget* widget, const QColor& text) {
    QPalette palette = widget->palette();
    for (auto group : kGroups) palette.setColor(group, widget->foregroundRole(), text);
    widget->setPalette(palette);
}

void SetColours(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    for (auto group : kGroups) {
        palette.setColor(group, widget->backgroundRole(), background);
        palette.setColor(group, widget->foregroundRole(), text);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QColor WindowColour() {
    return QApplication::palette().color(QPalette::Active, QPalette::Base);
}

QColor InactiveBorderColour() {
    return QApplication::palette().color(QPalette::Active, QPalette::Window);
}

}  // namespace zebbo
