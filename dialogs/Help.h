// The help window: the user manual in a read-only text box, in the program's language first
// and the other one after it, and below it the schematic of the port interface and the pin
// diagrams of the button chips. The whole client area scrolls; the text box scrolls on its
// own as well.
#pragma once

#include <QDialog>
#include <cstdint>

#include "ui_Help.h"

namespace zebbo {

class THelpForm : public QDialog, public ::Ui::THelpForm {
    Q_OBJECT

  public:
    // A window-modal window over parent (the main window), closed with its close box
    // (result kMrCancel, which no caller uses).
    explicit THelpForm(QWidget* parent = nullptr);

    void reject() override;

  protected:
    // Escape does nothing: the window closes with its close box only.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Puts the help in Settings.language first. The window lives as long as the program and
    // the setup may switch the language between two openings; an unchanged language keeps
    // the text where it was left.
    void FollowLanguage();

    std::int32_t shownLanguage_ = -1;  // 0 Dutch, 1 English; -1 before the first text
};

}  // namespace zebbo
