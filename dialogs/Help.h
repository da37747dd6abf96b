// The help window: the user manual (English, then Dutch) in a read-only text box, and below
// it the schematic of the port interface and the pin diagrams of the button chips. The
// whole client area scrolls; the text box scrolls on its own as well.
#pragma once

#include <QDialog>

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
};

}  // namespace zebbo
