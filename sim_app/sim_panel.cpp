/*
 * Turns mouse and key events into contacts and faults on a SimulatedMachine, and draws the buttons
 * from what the machine and ButtonTable say. A device index starts at 0 and picks the same entry
 * in kKeys, buttons_ and captions_. ShowConfiguration stores the captions; ShowFaultsOf adds the
 * faults and puts the text on the button, so a changed caption must pass through it. ShowSimPanel
 * creates the panel, keeps its labels current through signals and places it before showing it.
 */
#include "sim_app/sim_panel.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/zebbomain.h"
#include "dialogs/setupmain.h"
#include "dialogs/team_name.h"
#include "state/rom_text.h"

using zebbo::sim::ButtonFault;
using zebbo::sim::Fault;
using zebbo::sim::kProgramDeviceCount;

namespace {

// Keys of the panel: the top two rows of the keyboard hold devices 1..20, "Z" and "X" the
// two devices that no team uses.
constexpr std::array<int, kProgramDeviceCount> kKeys{
    Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8,
    Qt::Key_9, Qt::Key_0, Qt::Key_Q, Qt::Key_W, Qt::Key_E, Qt::Key_R, Qt::Key_T, Qt::Key_Y,
    Qt::Key_U, Qt::Key_I, Qt::Key_O, Qt::Key_P, Qt::Key_Z, Qt::Key_X};

// The order here is the order in the context menu and in the fault line of a button. The key
// combinations are chosen apart from this table, in keyPressEvent.
constexpr std::array<std::pair<ButtonFault, const char*>, 3> kButtonFaults{{
    {ButtonFault::Stuck, "stuck"},
    {ButtonFault::Intermittent, "intermittent"},
    {ButtonFault::Unlearned, "unlearned"},
}};

constexpr int kButtonHeight = 34;  // two lines; a third names the faults that are on

QString RomText(const zebbo::RomId& id) {
    return QString::fromLatin1(zebbo::RomIdText(id, zebbo::RomTextForm::File));
}

}  // namespace

// device is not checked and counts from 0: 0 gives the key 1, 9 the key 0, 19 the P and 21 the X.
int SimPanel::KeyFor(int device) {
    return kKeys[static_cast<std::size_t>(device)];
}

// The machine is kept by reference and must outlive the panel. Qt::Window makes the panel a window
// of its own even when it has a parent.
SimPanel::SimPanel(zebbo::sim::SimulatedMachine& machine, QWidget* parent)
    : QWidget(parent, Qt::Window), machine_(machine) {
    setWindowTitle(QStringLiteral("bus simulator"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* intro =
        new QLabel(QStringLiteral("Hold a button with the mouse, or with the key in brackets while "
                                  "this window has the focus."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    grid_ = new QGridLayout;
    for (int k = 0; k < kProgramDeviceCount; ++k) {
        auto* button = new QPushButton;
        button->setFocusPolicy(Qt::NoFocus);  // keys go to the panel, not to a button
        button->setMinimumHeight(kButtonHeight);
        // The lambdas copy k, as the loop is long over when a signal comes. Mouse and keyboard
        // meet in SetHeld.
        connect(button, &QPushButton::pressed, this, [this, k] { SetHeld(k, true); });
        connect(button, &QPushButton::released, this, [this, k] { SetHeld(k, false); });
        // The button's faults, switched from its context menu.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // exec returns once the menu has closed, so the menu can live on the stack. The check
        // marks are read from the machine at each opening, which keeps them right after a switch
        // by key.
        connect(button, &QWidget::customContextMenuRequested, this, [this, k, button](QPoint at) {
            QMenu menu;
            for (const auto& [fault, name] : kButtonFaults) {
                QAction* action = menu.addAction(QString::fromLatin1(name));
                action->setCheckable(true);
                action->setChecked(machine_.ButtonFaultOn(k, fault));
                connect(action, &QAction::triggered, this,
                        [this, k, f = fault] { SwitchFault(k, f); });
            }
            menu.exec(button->mapToGlobal(at));
        });
        buttons_[static_cast<std::size_t>(k)] = button;
    }
    // Four columns serve until PlaceBeside chooses. The buttons have no parent yet; they become
    // the panel's children when the grid joins its layout.
    ArrangeButtons(4);
    layout->addLayout(grid_);
    ShowConfiguration();

    auto* faults = new QGroupBox(QStringLiteral("Faults"));
    auto* faultLayout = new QVBoxLayout(faults);
    AdapterUnplugged = new QCheckBox(QStringLiteral("adapter unplugged"));
    BusHeldLow = new QCheckBox(QStringLiteral("bus held low"));
    BitNoise = new QCheckBox(QStringLiteral("bit noise"));
    for (auto [box, fault] :
         {std::pair{AdapterUnplugged, Fault::NoEcho}, std::pair{BusHeldLow, Fault::BusHeldLow},
          std::pair{BitNoise, Fault::BitNoise}}) {
        // As with the buttons, a click leaves the keyboard focus with the panel.
        box->setFocusPolicy(Qt::NoFocus);
        connect(box, &QCheckBox::toggled, this,
                [this, f = fault](bool on) { machine_.SetFault(f, on); });
        faultLayout->addWidget(box);
    }
    layout->addWidget(faults);
}

// Can run again after any change of ButtonTable: the captions are rebuilt, and the faults stay
// because ShowFaultsOf reads them back from the machine.
void SimPanel::ShowConfiguration() {
    const auto& roms = zebbo::sim::ProgramDevices();
    for (int k = 0; k < kProgramDeviceCount; ++k) {
        const zebbo::RomId& rom = roms[static_cast<std::size_t>(k)];
        // 0 stands for no button, as the table is searched from 1. The search ends at the first
        // match, so of two entries with the same number the lower one is shown.
        int button = 0;
        for (int j = 1; j <= zebbo::kButtonCount && button == 0; ++j) {
            const zebbo::RomId& configured = zebbo::ButtonTable[j].romId;
            // Byte 0 is left out: numbers that differ there alone count as the same device.
            if (std::equal(rom.begin() + 1, rom.end(), configured.begin() + 1)) button = j;
        }
        const QString key = QKeySequence(KeyFor(k)).toString();
        QPushButton* widget = buttons_[static_cast<std::size_t>(k)];
        QString& caption = captions_[static_cast<std::size_t>(k)];
        if (button != 0) {
            // The two-argument arg fills %2 and %3 in one pass, so a percent sign with a digit in
            // a team name is not taken for a place marker. Device 4 configured as button 7 reads
            // "7  [5]" above its team.
            caption = QStringLiteral("%1  [%2]\n%3")
                          .arg(button)
                          .arg(key, zebbo::TeamNameText(zebbo::ButtonTable[button].teamName));
            widget->setToolTip(
                QStringLiteral("Button %1 of config.txt: %2").arg(button).arg(RomText(rom)));
        } else {
            caption = QStringLiteral("spare  [%1]\nno team").arg(key);
            widget->setToolTip(QStringLiteral("A device that no team uses: %1").arg(RomText(rom)));
        }
        ShowFaultsOf(k);
    }
}

// Flips the state that the machine holds, so menu and keys share no copy of it. The stuck fault
// also bears on whether the button counts as held, hence the redraw as up or down.
void SimPanel::SwitchFault(int device, ButtonFault fault) {
    machine_.SetButtonFault(device, fault, !machine_.ButtonFaultOn(device, fault));
    if (fault == ButtonFault::Stuck)
        buttons_[static_cast<std::size_t>(device)]->setDown(machine_.IsButtonHeld(device));
    ShowFaultsOf(device);
}

void SimPanel::ShowFaultsOf(int device) {
    // The faults switched on, in a line of their own under the team, so that the button keeps
    // its width and the panel its place beside the main window.
    QStringList on;
    for (const auto& [fault, name] : kButtonFaults)
        if (machine_.ButtonFaultOn(device, fault)) on << QString::fromLatin1(name);
    // Starts from the stored caption and not from the button's present text, or repeated calls
    // would pile up fault lines.
    QString text = captions_[static_cast<std::size_t>(device)];
    if (!on.isEmpty()) text += QStringLiteral("\n\u26a0 ") + on.join(QStringLiteral(", "));
    QPushButton* button = buttons_[static_cast<std::size_t>(device)];
    button->setText(text);
    // 34 * 3 / 2 = 51: three lines of 17, where 34 gives two.
    button->setMinimumHeight(on.isEmpty() ? kButtonHeight : kButtonHeight * 3 / 2);
}

// columns must be above 0. With 4 columns device 9 lands in row 2, column 1, both counted from 0.
// removeWidget takes a button out of the grid without deleting it.
void SimPanel::ArrangeButtons(int columns) {
    for (QPushButton* button : buttons_) grid_->removeWidget(button);
    for (int k = 0; k < kProgramDeviceCount; ++k)
        grid_->addWidget(buttons_[static_cast<std::size_t>(k)], k / columns, k % columns);
}

// Stops at the first arrangement that fits: 4, 3 or 2 columns (6, 8 or 11 rows for 22 devices) at
// the sides, then 11 or 8 columns (2 or 3 rows) below or above, and last two narrowed columns. The
// main window should have its frame by now, as the rooms are measured from it.
void SimPanel::PlaceBeside(const QWidget* window) {
    QScreen* screen =
        window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    ensurePolished();  // sizes as they will be shown, fonts and style included
    const QRect free = screen->availableGeometry();
    const QRect main = window->frameGeometry();
    // The panel gets the same frame from the window system as the main window.
    const QSize frame = main.size() - window->size();
    // The outer size of the present arrangement. The layout caches its hint, so the hint is worked
    // out afresh after each ArrangeButtons.
    const auto outer = [&] {
        layout()->invalidate();
        layout()->activate();
        return sizeHint() + frame;
    };
    const int gap = 4;
    // QRect's right and bottom are the last pixel inside. With the screen ending at 1919 and the
    // main window at 1199 the room is 1919 - 1199 - 4 = 716; a frame that starts at 1199 + 1 + 4 =
    // 1204 and is 716 wide ends at 1919.
    const int rightRoom = free.right() - main.right() - gap;
    const int leftRoom = main.left() - free.left() - gap;
    const int belowRoom = free.bottom() - main.bottom() - gap;
    const int aboveRoom = main.top() - free.top() - gap;
    const auto place = [&](QPoint frameTopLeft) {
        adjustSize();
        move(frameTopLeft);  // a top-level window's position is its frame's
    };
    // Level with the main window, but moved up where the screen ends: on rows 0 to 1079, a main
    // window at 500 and a panel 700 high give 1080 - 700 = 380. The max keeps clamp's upper bound
    // from falling below its lower one, which would be undefined behaviour.
    const auto topBeside = [&](const QSize& size) {
        return std::clamp(main.top(), free.top(),
                          std::max(free.top(), free.bottom() + 1 - size.height()));
    };
    // Both sides are tried before the next count, so four columns on the left win over three on
    // the right.
    for (int columns = 4; columns >= 2; --columns) {
        ArrangeButtons(columns);
        const QSize size = outer();
        if (size.height() > free.height()) continue;
        if (size.width() <= rightRoom) return place({main.right() + 1 + gap, topBeside(size)});
        if (size.width() <= leftRoom)
            return place({main.left() - gap - size.width(), topBeside(size)});
    }
    for (int columns : {11, 8}) {
        ArrangeButtons(columns);
        const QSize size = outer();
        if (size.width() > free.width()) continue;
        const int left = std::clamp(main.left(), free.left(),
                                    std::max(free.left(), free.right() + 1 - size.width()));
        if (size.height() <= belowRoom) return place({left, main.bottom() + 1 + gap});
        if (size.height() <= aboveRoom) return place({left, main.top() - gap - size.height()});
    }
    // A small screen: two narrow columns in the wider room beside the window. Long team
    // names are cut at the button's edge; number, key and the tooltip stay whole.
    ArrangeButtons(2);
    const bool right = rightRoom >= leftRoom;
    const int room = std::max(rightRoom, leftRoom);
    const QMargins margins = layout()->contentsMargins();
    // A room of 300, a frame of 2, margins of 6 + 6 and a spacing of 6 give (300 - 2 - 12 - 6) / 2
    // = 140 for each button.
    const int buttonWidth =
        (room - frame.width() - margins.left() - margins.right() - grid_->horizontalSpacing()) / 2;
    for (QPushButton* button : buttons_) button->setMaximumWidth(std::max(40, buttonWidth));
    setMaximumWidth(std::max(100, room - frame.width()));  // the hint wraps to this width
    // The hint may exceed the maximum width just set. The place on the left is worked out from
    // this size, so it is cut to what the window can have.
    const QSize size = outer().boundedTo(maximumSize() + frame);
    place({right ? main.right() + 1 + gap : main.left() - gap - size.width(), topBeside(size)});
}

// The panel has no parent; the aboutToQuit connection deletes it, and the returned pointer is dead
// from then on.
SimPanel* ShowSimPanel(zebbo::sim::SimulatedMachine& machine, TForm1* mainWindow,
                       zebbo::TSetupScreen* setup) {
    auto* panel = new SimPanel(machine);
    QObject::connect(mainWindow, &TForm1::configurationRead, panel, &SimPanel::ShowConfiguration);
    QObject::connect(setup, &QDialog::accepted, panel, &SimPanel::ShowConfiguration);
    // Beside the main window once the window system has framed and placed it.
    QTimer::singleShot(300, panel, [panel, mainWindow] {
        panel->PlaceBeside(mainWindow);
        panel->show();
    });
    // The panel goes with the program's windows, while the application still exists.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, panel, [panel] { delete panel; });
    return panel;
}

// Qt changes the drawn state itself for a mouse press or release, but not for a key. setDown makes
// both follow the machine, and it emits no pressed or released signal that would lead back here.
void SimPanel::SetHeld(int device, bool held) {
    machine_.SetButton(device, held);
    // A stuck button stays down whatever the hand does.
    buttons_[static_cast<std::size_t>(device)]->setDown(machine_.IsButtonHeld(device));
}

int SimPanel::DeviceForKey(int key) const {
    for (int k = 0; k < kProgramDeviceCount; ++k)
        if (kKeys[static_cast<std::size_t>(k)] == key) return k;
    return -1;
}

void SimPanel::keyPressEvent(QKeyEvent* event) {
    const int device = DeviceForKey(event->key());
    if (device < 0) return QWidget::keyPressEvent(event);
    // Auto-repeat would flip a fault on and off for as long as the key is down.
    if (event->isAutoRepeat()) return;
    // Other modifiers are masked out, so Shift+Q holds the button just as Q does.
    const Qt::KeyboardModifiers switches =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (switches == Qt::ControlModifier)
        SwitchFault(device, ButtonFault::Stuck);
    else if (switches == Qt::AltModifier)
        SwitchFault(device, ButtonFault::Intermittent);
    else if (switches == (Qt::ControlModifier | Qt::AltModifier))
        SwitchFault(device, ButtonFault::Unlearned);
    else
        SetHeld(device, true);
}

void SimPanel::keyReleaseEvent(QKeyEvent* event) {
    const int device = DeviceForKey(event->key());
    if (device < 0) return QWidget::keyReleaseEvent(event);
    // Some window systems send releases during auto-repeat too; acting on them would let go of a
    // key that is still down.
    if (event->isAutoRepeat() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return;
    SetHeld(device, false);
}
