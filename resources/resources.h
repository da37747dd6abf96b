// The program's built-in files: the help text, the two help pictures, the program icon and
// the button glyphs, compiled into the static library zebbo_resources.
//
// Paths (all under ":/"):
//   help/nl.txt, help/en.txt the help text in Dutch and in English, UTF-8, LF ends
//   pictures/schematic.jpg   the interface and bus schematic, 541 x 304
//   pictures/chips.jpg       DS2401 / DS1820 packages and pin-outs, 480 x 360
//   icons/zebborank.png      program icon, push-button switch symbol, 32 x 32
//   icons/zebborank-N.png    the same icon at N = 16, 48, 64, 128
//   glyphs/help.png          question mark in a circle, 16 x 16
//   glyphs/setup.png         hand writing on a notepad, 16 x 16
//   glyphs/check.png         green check mark, 18 x 18
//   glyphs/reset.png         the reset button's glyph (clearing the table), 16 x 16
// Glyphs have one image each; Qt draws the greyed image of a disabled button itself.
#pragma once

#include <QString>
#include <cstdint>

namespace zebbo {

// Registers the built-in files with Qt's resource system. A static library's resource data
// is only linked in when something refers to it, so every program and test that opens a
// ":/" path calls this once first. Calling it again does no harm.
void InitResources();

// The help text as the help window shows it: the whole help in `language` (0 Dutch, any other
// value English, as Settings.language), then the other language's after two empty lines. The
// lines are joined by "\n", without a line end after the last line. Empty if the resources
// were not initialised.
QString HelpText(std::int32_t language);

}  // namespace zebbo
