// The simulated adapter and bus behind a pseudo-terminal, for trying and testing the path
// through the kernel's serial driver without hardware. The program opens DevicePath() as it
// would open a USB serial adapter; the far end, owned here, answers every character with
// the echo that the simulated machine's adapter and devices give, after that character's
// time at the rate the program set.
//
// The far end behaves like a USB serial adapter: a serial controller (the machine's COM1,
// with its adapter, bus, devices and fault switches) whose rate and frame follow the
// terminal's settings, read with tcgetattr on the terminal side before each character. So
// buttons and faults switched on the machine (from a panel, a test) show through the
// driver path exactly as on the register path.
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
#include <cstdint>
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
    // Characters taken from the program so far.
    std::uint64_t CharactersSeen() const { return seen_.load(std::memory_order_acquire); }

  private:
    void Run();
    void Answer(std::uint8_t character);
    void ForwardReceived();
    void FollowSettings();
    void Wait(std::int64_t nanoseconds);

    SimulatedMachine& machine_;
    int master_ = -1;
    int terminal_ = -1;  // the far end's own descriptor of the terminal, for tcgetattr
    int wake_[2] = {-1, -1};
    std::string devicePath_;
    std::atomic<bool> answering_{true};
    std::atomic<std::uint64_t> seen_{0};
    int claim_ = -1;

    // The controller's settings as last programmed (rate and frame follow the terminal).
    std::uint16_t divisor_ = 0;
    std::uint8_t lineControl_ = 0;
    std::int64_t characterNs_ = 0;

    std::thread thread_;
};

}  // namespace zebbo::sim
