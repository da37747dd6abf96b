#include "app/zebbomain.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/failure_reason.h"
#include "app/texts.h"
#include "bus/bus_lock.h"
#include "bus/one_wire.h"
#include "bus/uart_port.h"
#include "config/config_file.h"
#include "dialogs/Help.h"
#include "dialogs/Welcome.h"
#include "dialogs/colours.h"
#include "dialogs/form_design.h"
#include "dialogs/modal_result.h"
#include "dialogs/setupmain.h"
#include "dialogs/team_name.h"
#include "scanner/scan_report.h"
#include "scanner/search_thread.h"
#include "state/bus_state.h"
#include "state/program_state.h"
#include "state/rom_text.h"
#include "state/seams.h"

using namespace zebbo;

TForm1* Form1 = nullptr;
TSetupScreen* SetupScreen = nullptr;
TWelcomeForm* WelcomeForm = nullptr;
THelpForm* HelpForm = nullptr;
SearchThread* scannerThread = nullptr;
std::string reactionLine;

namespace {

constexpr int kListRowHeight = 53;
constexpr int kBlinkTicks = 5;        // a colour change on every 6th tick
constexpr int kLearnBlinkTicks = 10;  // every 11th while the setup dialog learns

// The ranking list's rows: a fixed 53 pixels each, showing the item's text.
class RankingRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kListRowHeight};
    }
};

QFont PixelFont(const char* family, int pixels, bool bold = false) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Format(const char* format, auto... args) {
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, static_cast<std::size_t>(
                                   std::max(0, std::min(n, static_cast<int>(sizeof buffer) - 1))));
}

}  // namespace

TForm1::TForm1(Round& round, QWidget* parent) : QMainWindow(parent), round_(round) {
    round_.AddObserver(this);
    InstallFontSubstitutions();
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(PixelFont("MS Sans Serif", 11));
    setMenuBar(MainMenu1);
    MainMenu1->addAction(HelpMenu);
    MainMenu1->addAction(SetupMenu);
    MainMenu1->addAction(StopMenu);
    layout()->setSizeConstraint(QLayout::SetFixedSize);  // a fixed single border

    TitleText->setFont(PixelFont("MS Sans Serif", 24));

    QFont listFont = PixelFont("Times New Roman", 48, true);
    listFont.setFixedPitch(true);
    ListBox1->setFont(listFont);
    SetTextColour(ListBox1, kGreen);
    SetBackground(ListBox1, kSilver);
    ListBox1->setItemDelegate(new RankingRowDelegate(ListBox1));

    ResetButton->setFont(PixelFont("MS Sans Serif", 11));
    ResetButton->setIcon(QIcon(QStringLiteral(":/glyphs/reset.png")));

    ReactionText->setFont(PixelFont("Arial Narrow", 11));
    SetTextColour(ReactionText, kGreen);
    SetReactionText("Reactie tijd:");

    BusFaultLine = new QLabel(ClientArea);
    BusFaultLine->setObjectName(QStringLiteral("BusFaultLine"));
    BusFaultLine->setGeometry(ListBox1->x(), ListBox1->y() + ListBox1->height() - 46,
                              ListBox1->width(), 46);
    BusFaultLine->setFont(PixelFont("Arial", 15, true));
    BusFaultLine->setWordWrap(true);
    BusFaultLine->setAlignment(Qt::AlignCenter);
    BusFaultLine->setAutoFillBackground(true);
    {
        QPalette red = BusFaultLine->palette();
        red.setColor(QPalette::Window, QColor(0xC0, 0x00, 0x00));
        red.setColor(QPalette::WindowText, Qt::white);
        BusFaultLine->setPalette(red);
    }
    BusFaultLine->hide();

    connect(ResetButton, &QPushButton::clicked, this, &TForm1::ResetButtonClick);
    // A presentation clicker sends Page Down and Page Up: Reset, wherever the focus is.
    // Held down, a clicker's key repeats: one question per press, not one per repeat.
    for (const Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageUp}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, ResetButton, &QPushButton::click);
    }
    connect(HelpMenu, &QAction::triggered, this, &TForm1::HelpMenuClick);
    connect(SetupMenu, &QAction::triggered, this, &TForm1::SetupMenuClick);
    connect(StopMenu, &QAction::triggered, this, &TForm1::StopMenuClick);

    // Queued: every tick is a posted event, so ticks reach the controller inside the nested
    // event loops of its own modal dialogs.
    Timer1 = new QTimer(this);
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer, Qt::QueuedConnection);
    Timer1->start();

    stopRequested.store(1, std::memory_order_release);
}

TForm1::~TForm1() {
    round_.RemoveObserver(this);
}

void TForm1::AddHostPanel(QWidget* panel) {
    // Right under the list, above the strip: the list's area and the panel are both of fixed
    // size, so the window keeps its size whatever the panel says.
    QWidget* list = takeCentralWidget();
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(list);
    column->addWidget(panel);
    setCentralWidget(central);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!placed_) {
        CentreOnScreen(this);
        placed_ = true;
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit closed();
}

void TForm1::SetReactionText(const std::string& text) {
    // The label grows with its text; the whole line is also in its hint, since twenty
    // entries are wider than the window.
    ReactionText->setText(Latin1(text));
    ReactionText->setToolTip(Latin1(text));
    ReactionText->resize(std::max(52, ReactionText->sizeHint().width()), ReactionText->height());
}

void TForm1::Timer1Timer() {
    // A tick posted just before the timer was switched off must not run: off means no ticks.
    if (!Timer1->isActive()) return;
    switch (controllerState) {
        case kStateStartPass:
            StartPass();
            break;
        case kStateWelcome:
            WelcomeTick();
            break;
        case kStateConnect:
            ConnectionTest();
            break;
        case kStateRunning:
            RunningTick();
            ShowBusState();
            break;
        case kStateStop:
            StopProgram();
            break;
        default:
            break;
    }
}

void TForm1::StartPass() {
    Timer1->stop();
    int read = 0;
    {
        // The scanner of an earlier pass may be comparing numbers with the table.
        std::lock_guard lock(BusLock());
        read = ReadConfig();
    }
    if (read != 1) {
        // On a later pass the scanner is still scanning; it must be gone before the end (and
        // needs the bus lock for that, so this comes after the lock's scope).
        StopScannerThread();
        EndProgram(1);
        return;
    }
    emit configurationRead();
    scannerStopped.store(1, std::memory_order_release);
    Timer1->start();
    ListBox1->clear();
    pressCount = 0;
    RequestFoundRomsClear();
    round_.SetConnected(false);
    StartRound(false);
    controllerState = kStateWelcome;
    const Texts& t = TextsFor(Settings.language);
    WelcomeForm->WelcomeComport->setText(Latin1(Format(t.welcomePort, Settings.comPort)));
    WelcomeForm->WelcomeComport->adjustSize();
    WelcomeForm->LoadLabel->setText(QString::fromUtf8(t.rightPort));
    WelcomeForm->LoadLabel->adjustSize();
    WelcomeForm->ToSetupButton->setText(QString::fromUtf8(t.portSetupButton));
    WelcomeForm->ProgressBar1->setValue(0);
    WelcomeForm->exec();
}

void TForm1::WelcomeTick() {
    QProgressBar* bar = WelcomeForm->ProgressBar1;
    WelcomeForm->StepIt();
    if (bar->value() == bar->maximum()) {
        WelcomeForm->done(kMrOk);
        if (portReady.load()) {
            std::lock_guard lock(BusLock());
            CloseComPort();
        }
        controllerState = kStateConnect;
    }
    if (WelcomeForm->result() == kMrYes) {
        setupRequested.store(1);
        SetupScreen->ListBox1->setEnabled(false);
        controllerState = kStateRunning;
    }
    if (WelcomeForm->result() == kMrRetry) {
        Timer1->stop();
        HelpForm->exec();
        controllerState = kStateStartPass;
        Timer1->start();
    }
}

void TForm1::ConnectionTest() {
    int connected = 0;
    {
        std::lock_guard lock(BusLock());
        connected = TestConnection(Settings.comPort);
    }
    const Texts& t = TextsFor(Settings.language);
    if (connected == 1) {
        if (stopRequested.load(std::memory_order_acquire) == 1)
            scannerThread = new SearchThread(false);
        stopRequested.store(0, std::memory_order_release);
        scannerStopped.store(0, std::memory_order_release);
        portReady.store(1);
        learnMode.store(0);
        round_.SetConnected(true);
        reactionLine = t.reactionCaption;
        ResetButton->setToolTip(QString::fromUtf8(t.resetHint));
        ListBox1->setToolTip(QString::fromUtf8(t.waitingHint));
        SetReactionText(reactionLine);
        controllerState = kStateRunning;
        return;
    }
    Timer1->stop();
    const int answer = ShowConnectionFailure();
    SetReactionText(t.reactionCaptionAfterFailure);
    Timer1->start();
    if (answer == kMrOk) {
        SetupScreen->ListBox1->setEnabled(false);
        setupRequested.store(1);
        controllerState = kStateRunning;
    } else if (answer == kMrCancel) {
        controllerState = kStateStop;
    }
}

int TForm1::ShowConnectionFailure() {
    const Texts& t = TextsFor(Settings.language);
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(t.failureTitle),
                    QString::fromUtf8(t.failureText), QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    const std::string details = ConnectionFailureDetails(
        LastConnectionFailure(), Settings.comPort,
        devicePathOf ? devicePathOf(Settings.comPort) : std::string(), Settings.language);
    if (!details.empty()) box.setDetailedText(QString::fromStdString(details));
    box.setEscapeButton(QMessageBox::Cancel);  // Escape and the close box answer Cancel
    box.setWindowModality(Qt::WindowModal);
    const int answer = box.exec();
    if (answer == QMessageBox::Ok) return kMrOk;
    if (answer == QMessageBox::Cancel) return kMrCancel;
    return 0;
}

void TForm1::ShowBusState() {
    round_.NoteBusState(busState.load(std::memory_order_relaxed));
    const std::int32_t state = round_.BusState();
    if (state == shownBusState_ && Settings.language == shownBusLanguage_) return;
    shownBusState_ = state;
    shownBusLanguage_ = Settings.language;
    if (state == kBusWorking) {
        BusFaultLine->hide();
        return;
    }
    BusFaultLine->setText(QString::fromUtf8(BusStateHostLine(state, Settings.language)));
    BusFaultLine->show();
    BusFaultLine->raise();
}

void TForm1::RunningTick() {
    if (setupRequested.load() == 1) {
        setupRequested.store(0);
        learnMode.store(1);
        SetupScreen->FillSetupScreen();
        SetupScreen->exec();
        controllerState = kStateStartPass;
    }
    if (learnMode.load() == 1)
        LearnEcho();
    else
        RankPresses();
    NoteUnreadPresses();
    Blink();
}

void TForm1::LearnEcho() {
    if (!SetupScreen->IdLabel->isEnabled()) return;
    if (ScanState.newData.load(std::memory_order_acquire) == 0) return;
    SetupScreen->IdLabel->setText(Latin1(RomIdText(ScanState.foundRoms[1], RomTextForm::Screen)));
    ScanState.newData.store(0, std::memory_order_release);
}

void TForm1::RankPresses() {
    if (ScanState.newData.load(std::memory_order_acquire) == 0) return;
    if (rankingPaused_) {
        HandShownMaskToScanner();
        ScanState.newData.store(0, std::memory_order_release);
        return;
    }
    if (pressCount == 0) {
        rankingActive.store(1);
        ListBox1->setToolTip(QString::fromUtf8(TextsFor(Settings.language).inProgressHint));
        SetBackground(ListBox1, kWhite);
    }
    // The round enters the new buttons and tells its views, this window among them
    // (PlacesEntered), before the results are handed back to the scanner.
    round_.TakeReport(ReportedButtons(ScanState, round_.ShownMask(), ButtonTable), ButtonTable,
                      MillisecondClock());
    firstPressTime = round_.FirstPressTime();
    HandShownMaskToScanner();
    ScanState.newData.store(0, std::memory_order_release);
}

void TForm1::NoteUnreadPresses() {
    // The scanner counts the presses it saw but could not read; each new one is the round's.
    const std::int32_t count = unreadPresses.load(std::memory_order_relaxed);
    if (count == unreadPressesSeen_) return;
    unreadPressesSeen_ = count;
    if (!rankingPaused_ && learnMode.load() == 0) round_.NoteUnreadPress(MillisecondClock());
}

void TForm1::HandShownMaskToScanner() {
    ScanState.shownMask.store(rankingPaused_ ? ButtonMask[kButtonCount] * 2 - 1  // every button
                                             : round_.ShownMask());
}

void TForm1::PlacesEntered(const Round& round, std::size_t first) {
    const std::vector<Place>& places = round.Places();
    for (std::size_t k = first; k < places.size(); ++k) {
        const Place& p = places[k];
        if (p.place > 1) reactionTimes[static_cast<std::size_t>(p.place - 1)] = p.reactionMs;
        reactionLine += p.place == 1 ? std::string(" 1: 0 S") : Format(";%2d: ", p.place) + p.shown;
        pressCount = p.place;
        ListBox1->addItem(Latin1(Format("%2d:", p.place)) +
                          TeamNameText(ButtonTable[p.button].teamName));
    }
    MarkEntries();
    SetReactionText(reactionLine);
}

void TForm1::QuestionChanged(const Round&) {
    MarkEntries();
}

void TForm1::MarkEntries() {
    // A button that may have been down when the round began, or whose team was ruled wrong,
    // keeps its entry as the list always had it, with a quiet mark: its text in grey, and why
    // in its hint. An undo takes the mark off again.
    const Texts& t = TextsFor(Settings.language);
    const std::vector<Place>& places = round_.Places();
    for (int k = 0; k < ListBox1->count() && k < static_cast<int>(places.size()); ++k) {
        const Place& p = places[static_cast<std::size_t>(k)];
        QListWidgetItem* item = ListBox1->item(k);
        const bool wrong = !p.falseStart && round_.LockedOut(TeamOf(p));
        if (p.falseStart || wrong) {
            item->setForeground(QColor(0x80, 0x80, 0x80));
            item->setToolTip(QString::fromUtf8(p.falseStart ? t.falseStartHint : t.wrongHint));
        } else {
            item->setData(Qt::ForegroundRole, QVariant());
            item->setToolTip(QString());
        }
    }
}

void TForm1::Blink() {
    if (rankingActive.load() == 0) return;
    const int taken = blinkCountdown--;
    if (taken != 0) return;
    blinkCountdown = learnMode.load() ? kLearnBlinkTicks : kBlinkTicks;
    QWidget* target =
        learnBlink.load() ? static_cast<QWidget*>(SetupScreen->LearnKeyId) : TitleText;
    if (BackgroundColour(target) == kSilver)
        SetColours(target, kRed, kWhite);
    else
        SetColours(target, kSilver, kBlack);
}

void TForm1::ClearRanking(bool nextQuestion) {
    SetColours(TitleText, kSilver, kBlack);
    ListBox1->clear();
    SetBackground(ListBox1, kSilver);
    rankingActive.store(0);
    pressCount = 0;
    RequestFoundRomsClear();
    StartRound(nextQuestion);
}

void TForm1::StartRound(bool nextQuestion) {
    // On the scanner's clock: a scan that began before this moment cannot prove a button was
    // up after it, so its misses do not count for the new round.
    if (nextQuestion)
        round_.NextQuestion(MicrosecondClock());
    else
        round_.Clear(MicrosecondClock());
    HandShownMaskToScanner();
}

void TForm1::OpenButtons() {
    // Presses count from this moment on the scanner's clock, as from a Reset; an early
    // presser's button is handed back to the scanner to report again.
    if (!round_.OpenButtons(MicrosecondClock(), MillisecondClock())) return;
    HandShownMaskToScanner();
}

void TForm1::PauseRanking(bool paused) {
    rankingPaused_ = paused;
    HandShownMaskToScanner();
}

void TForm1::ResetButtonClick() {
    const Texts& t = TextsFor(Settings.language);
    reactionLine = t.reactionCaption;
    ListBox1->setToolTip(QString::fromUtf8(t.waitingHint));
    SetReactionText(reactionLine);
    ClearRanking(true);
}

void TForm1::SetupMenuClick() {
    ClearRanking(false);
    setupRequested.store(1);
}

void TForm1::StopProgram() {
    Timer1->stop();
    StopMenuClick();
}

void TForm1::StopMenuClick() {
    StopScannerThread();
    EndProgram(1);
}

void TForm1::HelpMenuClick() {
    HelpForm->exec();
}

void StopScannerThread() {
    stopRequested.store(1, std::memory_order_release);
    // Without a scanner nobody would ever set scannerStopped: do not wait for one that does
    // not exist.
    if (scannerThread == nullptr) return;
    while (scannerStopped.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    delete scannerThread;
    scannerThread = nullptr;
}

void CreateProgramWindows(Round& round) {
    Form1 = new TForm1(round);
    SetupScreen = new TSetupScreen(Form1);
    WelcomeForm = new TWelcomeForm(Form1);
    HelpForm = new THelpForm(Form1);
}

void DestroyProgramWindows() {
    delete Form1;  // the dialogs are its children
    Form1 = nullptr;
    SetupScreen = nullptr;
    WelcomeForm = nullptr;
    HelpForm = nullptr;
}
