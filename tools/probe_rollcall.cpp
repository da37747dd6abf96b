// zebborank-probe rollcall: the roll call of the buttons, as the program runs it from its main
// window, on the probe's bus: every team presses its button once, and the probe names the
// buttons not seen, stuck, flaky and the chips no row of the configuration holds.
//
//   zebborank-probe rollcall [--config FILE] --sim DEVICES [--seconds S]
//   zebborank-probe rollcall [--config FILE] --port N [--seconds S]
//   zebborank-probe rollcall [--config FILE] --device PATH [--seconds S]
//
// On the simulated bus (virtual time) the devices of DEVICES press themselves, one after the
// other in the file's order, each once: a stuck one is held from the start, an "up" one is
// never pressed, an intermittent one is held longer, so that its drops show.
//
// Standard output: "N / M ready" each time the count changes, then "roll call: N / M ready"
// and one line per finding: "BUTTON TEAM: WORDS" for a button, the words alone for an unknown
// chip. Exit status: 0 when every row with a team came ready and nothing was found, 3 when the
// roll call has findings (or ran out of time), 1 for a file that cannot be read, 2 for a usage
// error or a failed connection test.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "config/config_file.h"
#include "round/roll_call.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/contacts.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tools/probe.h"

namespace zebbo::probe {
namespace {

constexpr const char* kRollCallUsage =
    "usage: zebborank-probe rollcall [--config FILE] --sim DEVICES [--seconds S]\n"
    "       zebborank-probe rollcall [--config FILE] --port N [--seconds S]\n"
    "       zebborank-probe rollcall [--config FILE] --device PATH [--seconds S]\n";

// The simulated hands: when the first press comes after the roll call began, how far apart
// the presses are and how long each is held (an intermittent contact longer, to show drops).
constexpr std::chrono::milliseconds kFirstPress{200};
constexpr std::chrono::milliseconds kPressEvery{300};
constexpr std::chrono::milliseconds kHeld{150};
constexpr std::chrono::milliseconds kHeldIntermittent{1200};

// The simulated hands: each device's press and release, in time order.
class Hands {
  public:
    Hands(sim::SimulatedMachine& machine, const std::vector<DeviceLine>& devices)
        : machine_(machine) {
        auto at = std::chrono::nanoseconds(machine.NowNanoseconds()) + kFirstPress;
        for (std::size_t k = 0; k < devices.size(); ++k) {
            const DeviceLine& d = devices[k];
            if (d.up || d.stuck) continue;
            const auto held = d.intermittent ? kHeldIntermittent : kHeld;
            moves_.push_back({static_cast<int>(k), true, at});
            moves_.push_back({static_cast<int>(k), false, at + held});
            at += kPressEvery + held;
        }
    }
    // The moves whose time has come (a button's contact moves once its earlier move is done:
    // a move set ahead would replace the one before it).
    void MoveDue() {
        const std::chrono::nanoseconds now(machine_.NowNanoseconds());
        while (next_ < moves_.size() && moves_[next_].at <= now) {
            const Move& m = moves_[next_++];
            machine_.SetButton(m.device, m.held);
        }
    }

  private:
    struct Move {
        int device;
        bool held;
        std::chrono::nanoseconds at;
    };
    sim::SimulatedMachine& machine_;
    std::vector<Move> moves_;
    std::size_t next_ = 0;
};

}  // namespace

int RollCallCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string configPath = kConfigFileName;
    std::string devicesPath;
    std::string devicePath;
    bool simulated = false;
    long port = -1;
    long seconds = 30;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--config" && hasValue) {
            configPath = args[++i];
        } else if (a == "--sim" && hasValue && !simulated) {
            simulated = true;
            devicesPath = args[++i];
        } else if (a == "--port" && hasValue && port < 0) {
            if (!ParseNumber(args[++i], 0, 255, &port)) {
                std::fprintf(err, "zebborank-probe: --port takes a port number 0..255\n");
                return 2;
            }
        } else if (a == "--device" && hasValue && devicePath.empty() && !args[i + 1].empty()) {
            devicePath = args[++i];
        } else if (a == "--seconds" && hasValue) {
            if (!ParseNumber(args[++i], 1, 24 * 3600, &seconds)) {
                std::fprintf(err, "zebborank-probe: --seconds takes 1..86400\n");
                return 2;
            }
        } else {
            std::fputs(kRollCallUsage, err);
            return 2;
        }
    }
    const bool driver = !devicePath.empty();
    if ((simulated ? 1 : 0) + (port >= 0 ? 1 : 0) + (driver ? 1 : 0) != 1) {
        std::fputs(kRollCallUsage, err);
        return 2;
    }

    ResetProgramState();
    ResetPortState();
    ResetSearchState();
    ForgetLostAdapter();
    ForgetEarlierScans();
    ForgetContacts();
    SetErrorBox([err](std::string_view, std::string_view text) {
        std::fprintf(err, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
    if (ReadConfigFrom(configPath) != 1) return 1;

    ProbeBus bus;
    if (!OpenProbeBus(simulated ? devicesPath : std::string(), devicePath, &port, &bus, err))
        return 1;
    const std::unique_ptr<sim::SimulatedMachine>& machine = bus.machine;
    const std::vector<DeviceLine>& devices = bus.devices;

    int status = 3;
    if (!TestProbeConnection(port, devicePath, err)) {
        status = 2;
    } else {
        // One scan first, so that the roll call knows which buttons were down when it began.
        MatchButtons();
        RollCall rollCall;
        rollCall.Begin(ReadContacts(), ButtonTable);
        std::unique_ptr<Hands> hands;
        if (machine) hands = std::make_unique<Hands>(*machine, devices);
        const std::int32_t until = MillisecondClock() + static_cast<std::int32_t>(seconds * 1000);
        int shownReady = -1;
        bool done = false;
        while (!done && MillisecondClock() - until < 0) {
            if (AdapterIsLost()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kAdapterRetryMs));
                TryAdapterBack("zebborank-probe", err);
                continue;
            }
            if (hands) hands->MoveDue();
            MatchButtons();
            NoteAdapterLost("zebborank-probe", err);
            done = rollCall.Update(ReadContacts());
            if (rollCall.ReadyCount() != shownReady) {
                shownReady = rollCall.ReadyCount();
                std::fprintf(out, "%d / %d ready\n", shownReady, rollCall.RowCount());
                std::fflush(out);
            }
        }
        const std::vector<RollCallFinding> findings = rollCall.Findings();
        std::fprintf(out, "roll call: %d / %d ready\n", rollCall.ReadyCount(), rollCall.RowCount());
        for (const RollCallFinding& f : findings) {
            if (f.button != 0)
                std::fprintf(out, "%d %s: %s\n", f.button, f.team.c_str(), FindingWords(f).c_str());
            else
                std::fprintf(out, "%s\n", FindingWords(f).c_str());
        }
        if (done && findings.empty()) status = 0;
        ForgetLostAdapter();
        CloseComPort();
    }
    SetPortBackend(nullptr);
    ResetPortState();
    return status;
}

}  // namespace zebbo::probe
