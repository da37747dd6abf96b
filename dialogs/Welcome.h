// The welcome dialog shown at the start of every start-up pass: the banner, the configured
// port, the question whether it is right, and a progress bar that the main controller
// fills in about 3.5 seconds. The controller sets the texts, drives the bar, reads the
// modal result on its timer ticks and closes the dialog itself with kMrOk.
#pragma once

#include <QDialog>

#include "ui_Welcome.h"

namespace zebbo {

class TWelcomeForm : public QDialog, public ::Ui::TWelcomeForm {
    Q_OBJECT

  public:
    // The progress bar's step: 70 steps of 3 fill its range 0..210.
    static constexpr int kProgressStep = 3;

    // A window-modal dialog over parent (the main window): other top-level windows of the
    // program stay usable while it is shown.
    explicit TWelcomeForm(QWidget* parent = nullptr);

    // Advances ProgressBar1 by one step, stopping at its maximum.
    void StepIt();

    // The close box: closes with kMrCancel.
    void reject() override;

  protected:
    // Enter presses the focused button; Escape does nothing.
    void keyPressEvent(QKeyEvent* event) override;
    // Centres the dialog, fits the two text lines to their texts and gives the setup
    // button the focus, on every showing.
    void showEvent(QShowEvent* event) override;
};

}  // namespace zebbo
