// Colours of single controls, set through the palette so that a control's own background
// is painted (autoFillBackground) and can be read back exactly. The learn prompt and the
// main window's title blink by comparing the background against kSilver.
#pragma once

#include <QColor>

class QWidget;

namespace zebbo {

inline const QColor kSilver{192, 192, 192};
inline const QColor kMaroon{128, 0, 0};
inline const QColor kNavy{0, 0, 128};
inline const QColor kBlack{0, 0, 0};
inline const QColor kWhite{255, 255, 255};
inline const QColor kRed{255, 0, 0};
inline const QColor kYellow{255, 255, 0};
inline const QColor kLime{0, 255, 0};
inline const QColor kGreen{0, 128, 0};

// The colour the control paints its background with (Window for labels, panels and group
// boxes, Base for edit boxes and lists), as last set by SetColours or SetBackground.
QColor BackgroundColour(const QWidget* widget);

// The colour of the control's text (WindowText for labels, Text for edit boxes and lists).
QColor TextColour(const QWidget* widget);

// Sets background and text colour in every colour group (so a disabled control keeps them)
// and turns on autoFillBackground.
void SetColours(QWidget* widget, const QColor& background, const QColor& text);
void SetBackground(QWidget* widget, const QColor& background);
void SetTextColour(QWidget* widget, const QColor& text);

// The colours for "window" (the platform's background of a usable list or edit box) and
// "inactive border" (silver, the background of the list while a button is being edited).
QColor WindowColour();
QColor InactiveBorderColour();

}  // namespace zebbo
