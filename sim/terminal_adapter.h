// The simulated adapter and bus behind a pseudo-terminal, for trying and testing the path
// through the kernel's serial driver without hardware. The program opens DevicePath() as it
// would open a USB serial adapter; the far end, owned here, answers every character with
// the echo that the simulated machine's adapter and devices give, after that character's
// time at the rate the program set. The characters of one write go out back to back.
//
// The far end behaves like a USB serial adapter: a serial controller (the machine's COM1,
// with its adapter, bus, devices and fault switches) whose rate and frame follow the
// terminal's settings, read with tcgetattr on the terminal side before each write. So
// buttons and faults switched on the machine (from a panel, a test) show through the
// driver path exactly as on the register path.
//
// Like a USB adapter it can pass the echoes on late (its latency timer), lose or double
// them, send stray bytes, answer resets but no slots, and be pulled out and plugged in
// again (the terminal hangs up; a new one takes its place, under the same link path when
// one is set, as /dev/serial/by-id/ names survive a replug).
//
// Round trips. What the program waits for between a write and its echoes is, on a real USB
// adapter: the host controller's schedule (a full-speed bulk write goes out in a USB frame, one
// every millisecond), the characters' time on the line, and the adapter's latency timer: an FTDI
// (FT232R, FT231X), a CP210x, a PL2303 and a CH34x hold what they received until their buffer
// fills (about 62 bytes) or their timer ticks. The timer runs on the adapter's own clock, not
// from the write: an echo that is in just after a tick waits almost a whole period (16 ms by
// default on an FTDI, 1 ms at the lowest; CP210x, PL2303 and CH34x tick at about 1 ms or less
// and cannot be set). The driver then adds its own scheduling (tens of microseconds).
// Two models of that:
//   Friendly (the default): the echoes of a write arrive SetLatency after the write reached
//     the far end, or as the characters are through when a run takes longer. A round trip
//     is exactly the latency plus the line time.
//   Strict: the write waits for the next USB frame (a 1 ms tick of the adapter's clock), and
//     the echoes that came are passed on at the first tick of the latency timer (a period of
//     SetLatency, on the adapter's own clock, its phase unrelated to the program's writes)
//     after they came, or at once when 62 of them wait. A round trip then costs the latency
//     plus up to a millisecond more, and about half of each on average.
// Neither models the driver's scheduling, a USB bus shared with other devices, a hub's
// transaction translator, nor the adapter's internal FIFO limits beyond the 62-byte packet.
//
// What a pseudo-terminal cannot carry: modem lines (the adapter is always powered) and
// line errors. A break or framing error of the echo arrives as its plain byte, so a bus
// held low answers the reset with 0x00 (a presence), and then nothing.
//
//   sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
//   sim::TerminalAdapter adapter(machine);
//   ... open adapter.DevicePath() through the driver backend ...
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "sim/simulator.h"

namespace zebbo::sim {

class TerminalAdapter {
  public:
    // Opens the pseudo-terminal and starts answering. The machine must outlive the adapter;
    // the adapter drives its COM1 and claims it for as long as it runs.
    explicit TerminalAdapter(SimulatedMachine& machine);
    ~TerminalAdapter();  // stops answering and closes both ends
    TerminalAdapter(const TerminalAdapter&) = delete;
    TerminalAdapter& operator=(const TerminalAdapter&) = delete;

    // Whether the pseudo-terminal could be opened (false leaves DevicePath() empty).
    bool Running() const { return !devicePath_.empty(); }
    // The terminal device the program opens, e.g. /dev/pts/3.
    const std::string& DevicePath() const { return devicePath_; }

    // The terminal's settings as the program left them (rate, frame, modes); false when
    // they cannot be read.
    bool ReadSettings(termios* settings) const;

    // Off: the far end takes every character and answers none (an adapter that stopped).
    void SetAnswering(bool on) { answering_.store(on, std::memory_order_release); }
    // The round trip of a USB adapter: the echoes of a write reach the program this long
    // after the write reached the far end (the characters go over the line within that time;
    // a run longer than it arrives as its characters are through). A character that comes
    // by itself (a presence pulse on the quiet bus, a stray) arrives this long after it
    // was taken.
    void SetLatency(std::chrono::nanoseconds latency) {
        latencyNs_.store(latency.count(), std::memory_order_release);
    }
    // The latency timer as a tick on the adapter's own clock, and the write waiting for its
    // USB frame (above): on for the strict model, off (the default) for the friendly one.
    void SetStrictTiming(bool on) { strict_.store(on, std::memory_order_release); }
    // The next n echoes are lost on the way / arrive twice.
    void LoseEchoes(int n) { loseEchoes_.store(n, std::memory_order_release); }
    void DoubleEchoes(int n) { doubleEchoes_.store(n, std::memory_order_release); }
    // A byte from nowhere, passed on with the next echo (before it).
    void SendStray(std::uint8_t byte);
    // On: characters at the reset rate (9600 baud) are answered, slot characters are not.
    void SetAnswerOnlyResets(bool on) { onlyResets_.store(on, std::memory_order_release); }

    // Pulled out: the terminal hangs up (the program's descriptor reads end of file or EIO)
    // and its device and the link path go away. Plugged in: a new terminal, the link path
    // pointing at it. Both from the thread that owns the adapter.
    void Unplug();
    bool Replug();
    // A symbolic link that follows the terminal across replugs; DevicePath() stays the
    // current terminal's own name. "" removes it.
    void SetLinkPath(const std::string& path);
    // Characters taken from the program so far.
    std::uint64_t CharactersSeen() const { return seen_.load(std::memory_order_acquire); }

  private:
    bool Open();
    void Close();
    void Run();
    void Release(std::int64_t now);
    // Hands the character to the controller; false when it is swallowed (a fault).
    bool Answer(std::uint8_t character);
    // Takes what the receiver holds, to be passed on no sooner than notBefore (steady ns).
    void ForwardReceived(std::int64_t notBefore);
    void FollowSettings();
    void Wait(std::int64_t nanoseconds, std::int64_t until);

    SimulatedMachine& machine_;
    int master_ = -1;
    int terminal_ = -1;  // the far end's own descriptor of the terminal, for tcgetattr
    int wake_[2] = {-1, -1};
    std::string devicePath_;
    std::atomic<bool> answering_{true};
    std::atomic<std::uint64_t> seen_{0};
    std::atomic<std::int64_t> latencyNs_{0};
    std::atomic<bool> strict_{false};
    // The adapter's own clock (steady ns): its ticks fall at origin + k periods.
    std::int64_t clockOrigin_ = 0;
    int heldEchoes_ = 0;  // echoes taken since the last packet went (strict)
    // The first tick of a period after t (strict), t itself for a period of 0.
    std::int64_t NextTick(std::int64_t t, std::int64_t period) const;
    // When echoes taken now go to the program.
    std::int64_t EchoesLeaveAt(std::int64_t now);
    std::atomic<int> loseEchoes_{0};
    std::atomic<int> doubleEchoes_{0};
    std::atomic<bool> onlyResets_{false};
    std::mutex strayMutex_;
    std::string strays_;
    std::string linkPath_;
    int claim_ = -1;
    // Echoes on their way to the program: when each is to arrive.
    struct Pending {
        std::int64_t at;
        std::uint8_t byte;
    };
    std::deque<Pending> pending_;

    // The controller's settings as last programmed (rate and frame follow the terminal).
    std::uint16_t divisor_ = 0;
    std::uint8_t lineControl_ = 0;
    std::int64_t characterNs_ = 0;

    std::thread thread_;
};

}  // namespace zebbo::sim
