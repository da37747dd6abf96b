// The modal results the program's dialogs close with, passed to QDialog::done() and read
// back with QDialog::result(). The values are fixed: the main controller acts on them.
#pragma once

namespace zebbo {

inline constexpr int kMrNone = 0;    // still open (QDialog::exec sets it when showing)
inline constexpr int kMrOk = 1;      // setup: "OK and Save"; welcome: closed by the controller
inline constexpr int kMrCancel = 2;  // a close box; setup: Cancel
inline constexpr int kMrRetry = 4;   // welcome: Help
inline constexpr int kMrYes = 6;     // welcome: port setup

}  // namespace zebbo
