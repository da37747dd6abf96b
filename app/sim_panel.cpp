#include "app/sim_panel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

using zebbo::sim::Fault;
using zebbo::sim::kProgramDeviceCount;
using zebbo::sim::kTeamDeviceCount;

namespace {

// Keys of the panel: the top two rows of the keyboard hold devices 1..20, "Z" and "X" the
// two devices that no team uses.
constexpr std::array<int, kProgramDeviceCount> kKeys{
    Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8,
    Qt::Key_9, Qt::Key_0, Qt::Key_Q, Qt::Key_W, Qt::Key_E, Qt::Key_R, Qt::Key_T, Qt::Key_Y,
    Qt::Key_U, Qt::Key_I, Qt::Key_O, Qt::Key_P, Qt::Key_Z, Qt::Key_X};

QString RomText(const zebbo::RomId& id) {
    QString text;
    for (int b = 7; b >= 0; --b) text += QStringLiteral("%1 ").arg(id[b], 2, 16, QLatin1Char('0')).toUpper();
    return text.trimmed();
}

} // namespace

int SimPanel::KeyFor(int device) { return kKeys[static_cast<std::size_t>(device)]; }

SimPanel::SimPanel(zebbo::sim::SimulatedMachine& machine, QWidget* parent)
    : QWidget(parent, Qt::Window), machine_(machine) {
    setWindowTitle(QStringLiteral("bus simulator"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "Hold a button with the mouse, or with the key in brackets while this window has the focus."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    const auto& roms = zebbo::sim::ProgramDevices();
    for (int k = 0; k < kProgramDeviceCount; ++k) {
        const QString key = QKeySequence(KeyFor(k)).toString();
        const QString rom = RomText(roms[static_cast<std::size_t>(k)]);
        const QString title =
            k < kTeamDeviceCount
                ? QStringLiteral("%1  [%2]\n%3")
                      .arg(k + 1)
                      .arg(key, QString::fromUtf8(zebbo::sim::ExampleTeamNames()[static_cast<std::size_t>(k)]))
                : QStringLiteral("spare  [%1]\nno team").arg(key);
        auto* button = new QPushButton(title);
        button->setFocusPolicy(Qt::NoFocus); // keys go to the panel, not to a button
        button->setToolTip(k < kTeamDeviceCount
                               ? QStringLiteral("Button %1 of examples/config.txt: %2").arg(k + 1).arg(rom)
                               : QStringLiteral("A device that no team uses: %1").arg(rom));
        button->setMinimumHeight(40);
        connect(button, &QPushButton::pressed, this, [this, k] { SetHeld(k, true); });
        connect(button, &QPushButton::released, this, [this, k] { SetHeld(k, false); });
        buttons_[static_cast<std::size_t>(k)] = button;
        grid->addWidget(button, k / 4, k % 4);
    }
    layout->addLayout(grid);

    auto* faults = new QGroupBox(QStringLiteral("Faults"));
    auto* faultLayout = new QVBoxLayout(faults);
    AdapterUnplugged = new QCheckBox(QStringLiteral("adapter unplugged"));
    BusHeldLow = new QCheckBox(QStringLiteral("bus held low"));
    BitNoise = new QCheckBox(QStringLiteral("bit noise"));
    for (auto [box, fault] : {std::pair{AdapterUnplugged, Fault::NoEcho},
                              std::pair{BusHeldLow, Fault::BusHeldLow},
                              std::pair{BitNoise, Fault::BitNoise}}) {
        box->setFocusPolicy(Qt::NoFocus);
        connect(box, &QCheckBox::toggled, this, [this, f = fault](bool on) { machine_.SetFault(f, on); });
        faultLayout->addWidget(box);
    }
    layout->addWidget(faults);
}

void SimPanel::SetHeld(int device, bool held) {
    machine_.SetButton(device, held);
    buttons_[static_cast<std::size_t>(device)]->setDown(held);
}

int SimPanel::DeviceForKey(int key) const {
    for (int k = 0; k < kProgramDeviceCount; ++k)
        if (kKeys[static_cast<std::size_t>(k)] == key) return k;
    return -1;
}

void SimPanel::keyPressEvent(QKeyEvent* event) {
    const int device = DeviceForKey(event->key());
    if (device < 0) return QWidget::keyPressEvent(event);
    if (!event->isAutoRepeat()) SetHeld(device, true);
}

void SimPanel::keyReleaseEvent(QKeyEvent* event) {
    const int device = DeviceForKey(event->key());
    if (device < 0) return QWidget::keyReleaseEvent(event);
    if (!event->isAutoRepeat()) SetHeld(device, false);
}
