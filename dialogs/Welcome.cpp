#include "dialogs/Welcome.h"

#include <QKeyEvent>
#include <QPushButton>

#include "dialogs/form_design.h"
#include "dialogs/modal_result.h"
#include "resources/resources.h"

namespace zebbo {

TWelcomeForm::TWelcomeForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    InitResources();
    setupUi(this);
    ApplyFormDesign(this);
    setFixedSize(size());
    setWindowModality(Qt::WindowModal);
    // Neither button is the dialog's default button: Enter acts on the focused one only.
    for (QPushButton* button : {ToSetupButton, HelpButton}) button->setAutoDefault(false);
    connect(HelpButton, &QPushButton::clicked, this, [this] { done(kMrRetry); });
    connect(ToSetupButton, &QPushButton::clicked, this, [this] { done(kMrYes); });
}

void TWelcomeForm::StepIt() {
    ProgressBar1->setValue(
        std::min(ProgressBar1->value() + kProgressStep, ProgressBar1->maximum()));
}

void TWelcomeForm::reject() {
    done(kMrCancel);
}

void TWelcomeForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                button != nullptr && button->isEnabled()) {
                button->click();
            }
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void TWelcomeForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    WelcomeComport->adjustSize();
    LoadLabel->adjustSize();
    CentreOnScreen(this);
    ToSetupButton->setFocus(Qt::OtherFocusReason);
}

}  // namespace zebbo
