// The press log, whole: the scanner thread on the simulated bus in virtual time, the main
// window's ranking tick called by hand, and the log file it writes. Presses are scripted to
// land just before a chosen 1-Wire reset; a recorder beside the bus notes the program's clock
// at every reset, so each window and gap below is computed from the bus's own history, not
// from the code under test.
#include "night/press_log.h"

#include <QBuffer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/zebbomain.h"
#include "bus/bus_lock.h"
#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "resources/resources.h"
#include "scanner/scan_history.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/bus_order.h"
#include "tests/support/eventually.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/team_names.h"
#include "tests/support/temp_dir.h"

using namespace zebbo;

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kResetCharacter = 0xF0;  // the only 0xF0 character the master sends
const char* const kWallTime = "2024-05-04T20:15:00.250";

// Notes the program's clock as each reset character goes out and as the controller is back at
// the slots' rate after it (the reset is over), and presses the buttons armed for the next
// reset just before it: they take part in that reset and were up at the one before.
class ResetRecorder : public testing::ForwardingBackend {
  public:
    explicit ResetRecorder(sim::SimulatedMachine& machine)
        : ForwardingBackend(machine), machine_(machine) {}

    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        {
            std::lock_guard lock(mutex_);
            if (address == kCom1 + 3) divisorLatch_ = (value & 0x80) != 0;
            if (address == kCom1 && divisorLatch_) slotRate_ = value == 0x01;
            if (address == kCom1 && !divisorLatch_ && value == kResetCharacter) {
                resets_.push_back(MicrosecondClock());
                if (!armed_.empty()) {
                    for (int k : armed_) machine_.PressButton(k);
                    armed_.clear();
                    firedAt_ = static_cast<int>(resets_.size()) - 1;
                }
            }
        }
        ForwardingBackend::WriteRegister(address, value);
        std::lock_guard lock(mutex_);
        if (address == kCom1 + 3 && (value & 0x80) == 0 && slotRate_ &&
            ends_.size() < resets_.size())
            ends_.push_back(MicrosecondClock());
    }
    void PressAtNextReset(std::vector<int> devices) {
        std::lock_guard lock(mutex_);
        armed_ = std::move(devices);
        firedAt_ = -1;
    }
    int FiredAt() {
        std::lock_guard lock(mutex_);
        return firedAt_;
    }
    std::int64_t Reset(int index) {
        std::lock_guard lock(mutex_);
        return resets_.at(static_cast<std::size_t>(index));
    }
    std::int64_t End(int index) {
        std::lock_guard lock(mutex_);
        return ends_.at(static_cast<std::size_t>(index));
    }
    std::size_t ResetCount() {
        std::lock_guard lock(mutex_);
        return resets_.size();
    }

  private:
    sim::SimulatedMachine& machine_;
    std::mutex mutex_;
    bool divisorLatch_ = false;
    bool slotRate_ = true;
    std::vector<std::int64_t> resets_;
    std::vector<std::int64_t> ends_;  // entry i: reset i is over
    std::vector<int> armed_;
    int firedAt_ = -1;
};

using zebbo::testing::Eventually;

std::string Ms(std::int64_t us) {
    return MillisecondsText(us);
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    if (from != text.size()) lines.push_back("unterminated: " + text.substr(from));
    return lines;
}

// A device that refuses every write after the first `good` ones.
class FailingDevice : public QIODevice {
  public:
    FailingDevice(int good, int& writes) : writes_(writes), good_(good) {
        open(QIODevice::WriteOnly);
    }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        ++writes_;
        if (good_-- > 0) return size;
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }

  private:
    int& writes_;  // counted outside: the log lets go of a device that failed
    int good_;
};

}  // namespace

class PressLogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TempDir> dir;
    std::unique_ptr<sim::SimulatedMachine> machine;
    std::unique_ptr<ResetRecorder> bus;
    std::unique_ptr<PressLog> log;
    std::unique_ptr<SearchThread> scanner;
    std::unique_ptr<testing::ScopedSeams> seams;
    std::string path;

    // Device k is button k+1.
    static RomId Device(int k) { return sim::ProgramDevices()[static_cast<std::size_t>(k)]; }

    void LetScan(std::size_t n) {
        const std::size_t start = bus->ResetCount();
        QVERIFY(Eventually([&] { return bus->ResetCount() >= start + n; }));
    }
    // The user-interface thread's tick once the scanner has reported.
    void TakeReport() {
        QVERIFY(Eventually([] { return ScanState.newData.load(std::memory_order_acquire) == 1; }));
        Form1->Timer1Timer();
    }
    // Presses at the next reset and returns the index of that reset.
    int PressAtNextReset(std::vector<int> devices) {
        bus->PressAtNextReset(std::move(devices));
        int at = -1;
        [&] { QVERIFY(Eventually([&] { return (at = bus->FiredAt()) >= 0; })); }();
        return at;
    }
    // Reset i was written at R(i) and was over at E(i). A pass that proved a button off the
    // bus puts its window's start at the end of that reset's low, less a contact's chatter (a
    // new scanner takes every bus for one whose contacts chatter): A(i).
    std::int64_t R(int index) { return bus->Reset(index); }
    std::int64_t E(int index) { return bus->End(index); }
    std::int64_t A(int index) { return R(index) + kResetLowMicroseconds - C; }
    static constexpr std::int64_t C = kContactChatterMicroseconds;
    std::vector<std::string> Lines() { return ReadLines(path); }
    // Window times relative to the round's start (the Reset), as the log writes them.
    static std::string Line(int round, int place, int button, const std::string& team,
                            const std::string& shown, std::int64_t start, std::int64_t end,
                            const std::string& gapMin, const std::string& gapMax, const char* tie,
                            const char* falseStart = "no") {
        return std::string(kWallTime) + ',' + std::to_string(round) + ',' + std::to_string(place) +
               ',' + std::to_string(button) + ',' + team + ',' + shown + ',' + Ms(start) + ',' +
               Ms(end) + ',' + gapMin + ',' + gapMax + ',' + tie + ',' + falseStart;
    }
    // Place k's time as the host's list shows it, quoted as the log writes it: the scanner looks
    // at the bus while a report waits, so the program's clock runs on until the tick takes it.
    static std::string Shown(std::size_t k) {
        return '"' + Form1->CurrentRound().Places().at(k).shown + '"';
    }
    // The round's start, as the log counts its times from it.
    static std::int64_t Zero() { return Form1->CurrentRound().Start(); }

    void SetUp() {
        dir = std::make_unique<testing::TempDir>();
        path = (dir->path() / "presses.csv").string();
        ResetProgramState();
        ResetPortState();
        ResetSearchState();
        machine = std::make_unique<sim::SimulatedMachine>(sim::TimeMode::Virtual,
                                                          sim::ProgramDeviceList());
        bus = std::make_unique<ResetRecorder>(*machine);
        seams = std::make_unique<testing::ScopedSeams>(&scanner);
        machine->InstallProgramClock();
        seams->UseBackend(bus.get());
        for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = Device(j - 1);
        testing::NameTeamsAfterButtons();
        CreateProgramWindows();
        Form1->ResetButtonClick();  // the running state's texts, as after a connection test
        controllerState = kStateRunning;
        log = std::make_unique<PressLog>(
            [] { return QDateTime(QDate(2024, 5, 4), QTime(20, 15, 0, 250)); });
        QString error;
        QVERIFY2(log->Open(QString::fromStdString(path), &error), qPrintable(error));
        Form1->CurrentRound().AddObserver(log.get());

        stopRequested.store(1);
        scannerStopped.store(1);
        QCOMPARE(TestConnection(1), 1);
        scanner = std::make_unique<SearchThread>(false);
        stopRequested.store(0, std::memory_order_release);
        scannerStopped.store(0, std::memory_order_release);
        LetScan(3);  // the scanner has seen the idle bus
    }

    // Takes down everything SetUp() sets up, also when it fails half-way; without a throw or a
    // return, so that it always runs to its end.
    void TearDown() {
        testing::ScopedSeams::StopScanner(scanner);
        DestroyProgramWindows();  // the round goes with the main window
        log.reset();
        ResetPortState();  // through the backend that claimed the port
        seams.reset();     // the backend and the clock that were in place before
        bus.reset();
        machine.reset();
        dir.reset();
    }

  private slots:
    void initTestCase() { InitResources(); }

    void init() {
        SetUp();
        if (QTest::currentTestFailed()) TearDown();  // cleanup() does not follow a failed init()
    }
    void cleanup() { TearDown(); }

    void pressOnAnIdleBus() {
        const int r = PressAtNextReset({6});
        TakeReport();
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{2});
        QCOMPARE(lines[0], std::string(PressLog::kHeader));
        // Up at the reset before (less a chatter), down when this one was over.
        const std::int64_t zero = Zero();
        QCOMPARE(lines[1],
                 Line(1, 1, 7, "Team 7", "0 S", A(r - 1) - zero, E(r) - zero, "", "", "no"));
        // An idle scan lasts at least its reset character up to the middle of the stop bit,
        // where the echo can be read: 9.5 bit times at 9600 baud.
        QVERIFY(R(r) - R(r - 1) > 989);
    }

    // While a report waits for the tick, the scanner goes on looking at the bus: a press then is
    // timed by the looks before and after it, not by the next scan.
    void aPressWhileAReportWaitsIsTimedByTheLooks() {
        const int a = PressAtNextReset({2});
        QVERIFY(Eventually([] { return ScanState.newData.load() == 1; }));  // the scan is over
        const RomId reported = ScanState.foundRoms[1];
        const int b = PressAtNextReset({11});  // a look's reset
        QVERIFY(b > a + 1);
        LetScan(3);
        QCOMPARE(ScanState.newData.load(), 1);
        QCOMPARE(ScanState.foundRoms[1], reported);  // the looks leave the report alone
        QCOMPARE(ScanState.foundCount, 1);
        TakeReport();
        TakeReport();
        const std::int64_t zero = Zero();
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{3});
        QCOMPARE(lines[1],
                 Line(1, 1, 3, "Team 3", "0 S", A(a - 1) - zero, E(a) - zero, "", "", "no"));
        // Off the bus at the look before its press, on it at the look it was pressed at.
        const std::int64_t start = A(b - 1);
        QCOMPARE(lines[2], Line(1, 2, 12, "Team 12", Shown(1), start - zero, E(b) - zero,
                                Ms(start - E(a)), Ms(E(b) - A(a - 1)), "no"));
    }

    // Teams 2 and 7 part where only team 7 of all the numbers takes the other branch, so the pass
    // after their reset names both.
    void pressesInTheSameScanAreATie() {
        const int first = zebbo::testing::BusOrderLess(Device(1), Device(6)) ? 1 : 6;
        const int second = first == 1 ? 6 : 1;
        const int r = PressAtNextReset({1, 6});
        TakeReport();
        const std::int64_t start = A(r - 1), zero = Zero();
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{3});
        QCOMPARE(lines[1], Line(1, 1, first + 1, "Team " + std::to_string(first + 1), "0 S",
                                start - zero, E(r) - zero, "", "", "no"));
        // The pass after that reset names both, one on its path, the other where the two part:
        // off the bus at the reset before, on it at this one, so either may have been first.
        QCOMPARE(lines[2],
                 Line(1, 2, second + 1, "Team " + std::to_string(second + 1), "\"0,0 S\"",
                      start - zero, E(r) - zero, Ms(start - E(r)), Ms(E(r) - start), "yes"));
    }

    // Two buttons go down together while a report waits, 30 ms pass, and the first button is let
    // go before the tick takes the report. The looks saw both arrive well after button 1's
    // press: no tie with it, a tie between the two.
    void pressesDuringAPendingReport() {
        const int a = PressAtNextReset({0});
        QVERIFY(Eventually([] { return ScanState.newData.load() == 1; }));
        const int b = PressAtNextReset({1, 6});  // named together, as above
        machine->AdvanceTime(std::chrono::milliseconds(30));
        machine->ReleaseButton(0);
        TakeReport();
        TakeReport();
        const int first = zebbo::testing::BusOrderLess(Device(1), Device(6)) ? 1 : 6;
        const int second = first == 1 ? 6 : 1;
        const std::int64_t start = A(b - 1), zero = Zero();
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{4});
        QCOMPARE(lines[1],
                 Line(1, 1, 1, "Team 1", "0 S", A(a - 1) - zero, E(a) - zero, "", "", "no"));
        QCOMPARE(lines[2],
                 Line(1, 2, first + 1, "Team " + std::to_string(first + 1), Shown(1), start - zero,
                      E(b) - zero, Ms(start - E(a)), Ms(E(b) - A(a - 1)), "no"));
        QCOMPARE(lines[3],
                 Line(1, 3, second + 1, "Team " + std::to_string(second + 1), Shown(2),
                      start - zero, E(b) - zero, Ms(start - E(b)), Ms(E(b) - start), "yes"));
    }

    void aResetOpensANewRound() {
        const int a = PressAtNextReset({5});
        TakeReport();
        const std::int64_t first = Zero();
        machine->ReleaseButton(5);
        LetScan(4);  // the scan after the release saw button 6 go: the ones after it count
        Form1->ResetButtonClick();
        Form1->ResetButtonClick();  // a round with nothing ranked takes no number
        const std::int64_t second = Zero();
        QVERIFY(second > first);
        LetScan(2);  // a scan after the Reset missed button 10
        const int b = PressAtNextReset({9});
        TakeReport();
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{3});
        QCOMPARE(lines[1],
                 Line(1, 1, 6, "Team 6", "0 S", A(a - 1) - first, E(a) - first, "", "", "no"));
        // The new round counts from its own start, and its first place has no gap.
        QCOMPARE(lines[2],
                 Line(2, 1, 10, "Team 10", "0 S", A(b - 1) - second, E(b) - second, "", "", "no"));
    }

    // A team kept its button down through the Reset; another pressed well after it. The held
    // button is entered first in the host's list, as ever, but the log calls it a false start
    // (its window opened before the round did, and it has no tie or gap), and the press after
    // it is the round's first press: no gap, no tie.
    void aButtonHeldThroughTheResetIsAFalseStart() {
        const int a = PressAtNextReset({3});
        TakeReport();
        Form1->ResetButtonClick();
        const std::int64_t zero = Zero();
        TakeReport();  // the held button, found again by the first scan after the Reset
        LetScan(4);    // scans that find it alone: misses for every other button
        const int b = PressAtNextReset({12});
        QVERIFY(Eventually([] { return ScanState.newData.load() == 1; }));
        TakeReport();
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{4});
        const std::string heldLine =
            std::string(kWallTime) + ",2,1,4,Team 4,0 S," + Ms(A(a - 1) - zero) + ',';
        QVERIFY2(lines[2].starts_with(heldLine) && lines[2].ends_with(",,,,yes"), lines[2].c_str());
        QVERIFY(R(a - 1) < zero);
        // Up at a scan after the Reset (it found button 4 alone), down by the end of a reset of
        // the scan that found it.
        const std::string lateLine = std::string(kWallTime) + ",2,2,13,Team 13,";
        QVERIFY2(lines[3].starts_with(lateLine) && lines[3].ends_with(",,,no,no"),
                 lines[3].c_str());
        QVERIFY(R(b - 1) > zero);
    }

    void aPressWhileTheHostReadsIsLoggedAsEarly() {
        QuestionSettings reading;
        reading.openAfterReading = true;
        reading.earlyLockoutMs = 0;  // the lockout has its own tests; here the log's lines
        Form1->CurrentRound().SetQuestionSettings(reading);
        PressAtNextReset({4});
        TakeReport();
        auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{2});
        QCOMPARE(lines[1], std::string(kWallTime) + ",1,,5,Team 5,early,,,,,,");
        // Opened, the same team's press counts again and is ranked first.
        machine->ReleaseButton(4);
        LetScan(2);
        Form1->OpenButtons();
        PressAtNextReset({4});
        TakeReport();
        lines = Lines();
        QCOMPARE(lines.size(), std::size_t{3});
        QVERIFY2(lines[2].starts_with(std::string(kWallTime) + ",1,1,5,Team 5,"), lines[2].c_str());
    }

    void namesAreQuotedAndKeptInUtf8() {
        std::strcpy(ButtonTable[3].teamName, "Caf\xC3\xA9 \"Zuid\", Gent");
        std::strcpy(ButtonTable[4].teamName,
                    "\xC3\x91"
                    "and\xC3\xBA");
        PressAtNextReset({2});
        TakeReport();
        machine->ReleaseButton(2);
        PressAtNextReset({3});
        TakeReport();
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{3});
        QVERIFY(lines[1].find(",3,\"Caf\xC3\xA9 \"\"Zuid\"\", Gent\",0 S,") != std::string::npos);
        // (The time shown depends on how far the scanner's virtual time ran meanwhile.)
        QVERIFY(lines[2].find(",4,\xC3\x91"
                              "and\xC3\xBA,\"") != std::string::npos);
    }

    void csvFields_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("plain") << QByteArray("De Slimmeriken") << QByteArray("De Slimmeriken");
        QTest::newRow("comma") << QByteArray("Gent, Zuid") << QByteArray("\"Gent, Zuid\"");
        QTest::newRow("quotes doubled") << QByteArray("\"Q\"") << QByteArray("\"\"\"Q\"\"\"");
        QTest::newRow("line break") << QByteArray("a\r\nb") << QByteArray("\"a\r\nb\"");
        QTest::newRow("blank at an end") << QByteArray(" x") << QByteArray("\" x\"");
        QTest::newRow("non-ASCII as is") << QByteArray("K\xC3\xB6ln") << QByteArray("K\xC3\xB6ln");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        // What a spreadsheet would run as a formula is made plain text.
        QTest::newRow("=formula") << QByteArray("=HYPERLINK(\"x\")")
                                  << QByteArray("\"'=HYPERLINK(\"\"x\"\")\"");
        QTest::newRow("+") << QByteArray("+31 Team") << QByteArray("'+31 Team");
        QTest::newRow("-") << QByteArray("-2+3") << QByteArray("'-2+3");
        QTest::newRow("@") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
        QTest::newRow("tab") << QByteArray("\t=1") << QByteArray("'\t=1");
        QTest::newRow("carriage return") << QByteArray("\r=1") << QByteArray("\"'\r=1\"");
        QTest::newRow("= with a comma") << QByteArray("=1,2") << QByteArray("\"'=1,2\"");
        QTest::newRow("only inside") << QByteArray("A=B-C") << QByteArray("A=B-C");
    }
    void csvFields() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, field);
        QCOMPARE(QByteArray::fromStdString(CsvField(text.toStdString())), field);
    }

    void millisecondsText() {
        QCOMPARE(MillisecondsText(0), std::string("0.000"));
        QCOMPARE(MillisecondsText(1'042), std::string("1.042"));
        QCOMPARE(MillisecondsText(-20), std::string("-0.020"));
        QCOMPARE(MillisecondsText(-123'456'789), std::string("-123456.789"));
    }

    void theHeaderIsWrittenOnlyToANewFile() {
        {
            PressLog again;
            QString error;
            QVERIFY(again.Open(QString::fromStdString(path), &error));
        }
        const auto lines = Lines();
        QCOMPARE(lines.size(), std::size_t{1});
        QCOMPARE(lines[0], std::string(PressLog::kHeader));
    }

    void aWriteErrorIsReportedOnceAndTheProgramGoesOn() {
        QStringList reports;
        PressLog failing({}, [&](const QString& message) { reports << message; });
        int writes = 0;
        auto device = std::make_unique<FailingDevice>(1, writes);
        QString error;
        QVERIFY(failing.Open(std::move(device), QStringLiteral("presses.csv"), false, &error));
        // Three reports of one press each: the round goes on whatever the log does.
        Round round;
        round.AddObserver(&failing);
        round.Clear(0);
        std::array<ButtonEntry, kButtonCount + 1> table{};
        ScanStateRecord scan;
        for (const int j : {7, 3, 4}) {
            table[j].romId = {0x01, static_cast<std::uint8_t>(j), 0, 0, 0, 0, 0, 0};
            scan.foundCount = 1;
            scan.foundRoms[1] = table[j].romId;
            scan.pressOrder[1] = j;
            scan.pressWindows[j] = {j * 1000, j * 1000 + 500};
            scan.pressedMask.store(ButtonMask[j]);
            round.TakeReport(scan, table, j * 100);
        }
        QCOMPARE(round.Places().size(), std::size_t{3});
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports[0].contains("presses.csv") &&
                reports[0].contains("No space left on device"));
        QCOMPARE(writes, 2);  // nothing more is tried after the failure
        QVERIFY(!failing.IsOpen());
    }
};

QTEST_MAIN(PressLogTest)
#include "press_log_test.moc"
