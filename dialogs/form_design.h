// What the forms' .ui files cannot say directly, written there as dynamic properties and
// applied once after setupUi:
//   pixelSize (int)            character height of the control's font in pixels
//   backgroundColour (color)   background, painted by the control itself
//   textColour (color)         text colour
#pragma once

class QWidget;

namespace zebbo {

// Applies the properties above (after InstallFontSubstitutions) to the form and every control on
// it, the form first, so controls without a size of their own take the form's.
void ApplyFormDesign(QWidget* form);

// Lets the font names of the forms resolve to faces with the widths the forms were laid
// out for. ApplyFormDesign calls it; the main window may call it too.
void InstallFontSubstitutions();

// Places a top-level window in the centre of the screen it is on.
void CentreOnScreen(QWidget* window);

}  // namespace zebbo
