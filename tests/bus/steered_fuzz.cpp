// Differential fuzz target: the steered search (bus/rom_search.h) against the bit-by-bit one,
// both beginning an enumeration on a bus found empty with Read ROM (bus/read_rom.h), as the
// program does; and every Read ROM that names a number checked against the devices on the bus.
// Both scan the same bus, scan after scan through the scanner's own MatchButtons, and must give
// the same numbers in the same order, the same press order and press windows, the same failed
// steps, disturbed marks and time-out counts, and the same passes (every PassRecord, field by
// field).
//
// The bus is a model at the level of the search (a reset, the Search ROM command, reads and
// directions; Read ROM and its reads), moved as a driver moves it (every run in one exchange; a
// lost echo makes the operations after it take the next echoes, and the run's last ones time out).
// What happens on it is fixed per pass of the search, counted as the search counts them
// (PassesEnded): which devices are on the bus, a reset that gets no echo or a disturbed one, echoes
// bent or lost at a character of the pass. The steered search makes a pass again from a new reset
// where it sent the wrong bits ahead; the bus then answers as it did (the same pass), which is what
// "the bus answers the same questions the same way" means for the two searches. The clock, too,
// counts passes: both searches see the same times for the same pass.
//
// Input: the bytes are read as a stream that chooses the devices (numbers sharing prefixes, a
// number with a wrong CRC-8 now and then), which of them the table knows, when each is
// pressed and let go, the noise and the reset faults, learn mode, and the number of scans.
//
// Under clang with -DZEBBO_FUZZ=ON it links libFuzzer. Otherwise it is a plain program that
// replays the files and folders it is given, or, with --random SECONDS [SEED], runs random
// inputs for that long and reports how many (a failing input is written to steered-fuzz-crash).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "bus/read_rom.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "bus/uart_registers.h"
#include "scanner/search_thread.h"
#include "sim/devices.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace {

using namespace zebbo;

constexpr int kMaxPasses = 80;
constexpr std::int64_t kPassMicroseconds = 100000;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    int Below(int n) { return n <= 0 ? 0 : Byte() % n; }
};

struct Noise {
    int pass;
    int character;
    bool lose;
    std::uint8_t echo;
};

struct Scenario {
    std::vector<RomId> devices;
    std::vector<bool> known;
    std::vector<bool> onAtStart;
    std::vector<std::vector<int>> toggles;  // passes at which the device is pressed or let go
    std::vector<Noise> noise;
    std::vector<std::pair<int, int>> resetFaults;  // pass, kind (0 no echo, 1 disturbed, 2 empty)
    int scans = 2;
    bool learning = false;

    bool On(std::size_t d, int pass) const {
        bool on = onAtStart[d];
        for (int t : toggles[d])
            if (pass >= t) on = !on;
        return on;
    }
};

Scenario Read(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    Scenario s;
    const int count = 1 + r.Below(10);
    const std::uint64_t base = static_cast<std::uint64_t>(r.Byte()) << 16 | r.Byte();
    for (int i = 0; i < count; ++i) {
        const std::uint8_t family = r.Below(4) == 0 ? r.Byte() : 0x01;
        // Serials near each other share long prefixes; some are far off.
        std::uint64_t serial = base ^ r.Byte();
        if (r.Below(4) == 0) serial ^= static_cast<std::uint64_t>(r.Byte()) << (8 + r.Below(32));
        RomId rom = sim::MakeRom(family, serial);
        if (r.Below(16) == 0) rom[7] ^= static_cast<std::uint8_t>(1 << r.Below(8));  // bad CRC
        s.devices.push_back(rom);
        s.known.push_back(r.Below(4) != 0);
        s.onAtStart.push_back(r.Below(3) != 0);
        std::vector<int> toggles;
        for (int t = r.Below(4); t > 0; --t) toggles.push_back(r.Below(kMaxPasses));
        std::sort(toggles.begin(), toggles.end());
        s.toggles.push_back(toggles);
    }
    for (int n = r.Below(10); n > 0; --n) {
        Noise noise{};
        noise.pass = r.Below(kMaxPasses);
        noise.character = r.Below(8 + 3 * 64 + 4);
        noise.lose = r.Below(3) == 0;
        // Any echo but a break (0x00), which the link layer remembers beyond the pass.
        noise.echo = static_cast<std::uint8_t>(1 + r.Below(255));
        s.noise.push_back(noise);
    }
    for (int n = r.Below(3); n > 0; --n)
        s.resetFaults.emplace_back(r.Below(kMaxPasses), r.Below(3));
    s.scans = 1 + r.Below(6);
    s.learning = r.Below(8) == 0;
    return s;
}

// The bus at the level of the search, moved as a driver moves it.
class ModelBus final : public PortBackend {
  public:
    ModelBus(const Scenario& s, std::uint64_t passBase) : s_(s), passBase_(passBase) {}

    int Pass() const { return static_cast<int>(PassesEnded() - passBase_); }
    std::int64_t Now() const { return Pass() * kPassMicroseconds + offset_; }

    std::uint8_t ReadRegister(std::uint16_t address) override {
        const int reg = address - kBase;
        if (reg == kRegLineStatus) {
            std::uint8_t status = kLsrTransmitterIdle;
            if (!received_.empty()) {
                status =
                    static_cast<std::uint8_t>(status | kLsrDataReady | received_.front().second);
                received_.front().second = 0;
            } else {
                offset_ += 1000;  // polling for an echo that does not come
            }
            return status;
        }
        if (reg == kRegData && (lcr_ & kLcrDivisorLatch) == 0) {
            if (!received_.empty()) {
                last_ = received_.front().first;
                received_.pop_front();
            }
            return last_;
        }
        return 0;
    }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        const int reg = address - kBase;
        if (reg == kRegLineControl) {
            lcr_ = value;
            if (value == kLcrReset) offset_ = 0;
            return;
        }
        if (reg != kRegData || (lcr_ & kLcrDivisorLatch) != 0 || lcr_ != kLcrReset) return;
        // A reset.
        offset_ = 1042;
        const int pass = Pass();
        int fault = -1;
        for (const auto& [p, kind] : s_.resetFaults)
            if (p == pass) fault = kind;
        taking_ = 0;
        for (std::size_t d = 0; d < s_.devices.size(); ++d)
            if (s_.On(d, pass)) taking_ |= 1u << d;
        character_ = 0;
        searchCommand_ = readRomCommand_ = true;
        if (fault == 0) return;  // no echo
        if (fault == 1) {
            received_.push_back({0xE0, kLsrFramingError});
            received_.push_back({0xF8, 0});
            return;
        }
        if (fault == 2 || taking_ == 0) {
            received_.push_back({0xF0, 0});
            taking_ = 0;
            onAtReset_ = 0;
            return;
        }
        onAtReset_ = taking_;
        received_.push_back({0xE0, 0});
    }
    // The devices that answered the latest reset with a presence (0 after an empty one).
    std::uint32_t OnAtReset() const { return onAtReset_; }
    int Claim(const char*, PortError*) override { return 1; }
    bool IsSerialPort(int) override { return true; }
    void Release(int) override {}
    bool GrantRegisterAccess(std::uint16_t, PortError*) override { return true; }
    bool MovesRunsWhole() const override { return true; }

    void ExchangeSlots(std::uint16_t, SlotRun& run) override {
        received_.clear();
        const int pass = Pass();
        std::vector<ParmrkDecoder::Character> echoes;
        for (int i = 0; i < run.characterCount; ++i) {
            const int at = character_++;
            std::uint8_t echo = Echo(at, run.characters[static_cast<std::size_t>(i)]);
            bool lost = false;
            for (const Noise& n : s_.noise) {
                if (n.pass != pass || n.character != at) continue;
                if (n.lose)
                    lost = true;
                else
                    echo = n.echo;
            }
            if (!lost) echoes.push_back({echo, 0});
        }
        MatchEchoes(echoes.data(), static_cast<int>(echoes.size()), run);
    }

  private:
    static constexpr std::uint16_t kBase = 0x3F8;

    bool Bit(std::size_t d, int n) const {  // bit n (0..63) of device d's number
        return (s_.devices[d][static_cast<std::size_t>(n / 8)] >> (n % 8) & 1) != 0;
    }
    // Character `at` of the pass (0..7 the command, then for Search ROM two reads and a
    // direction a bit, for Read ROM one read a bit: the wired-AND of the devices' bits).
    std::uint8_t Echo(int at, std::uint8_t sent) {
        if (at < 8) {
            searchCommand_ = searchCommand_ && sent == SlotCharacter(0xF0 >> at);
            readRomCommand_ = readRomCommand_ && sent == SlotCharacter(0x33 >> at);
            if (at == 7 && !searchCommand_ && !readRomCommand_) taking_ = 0;  // another command
            return sent;
        }
        if (readRomCommand_) {
            const int bit = at - 8;
            if (bit >= 64 || sent != 0xFF) return sent;
            for (std::size_t d = 0; d < s_.devices.size(); ++d)
                if ((taking_ & (1u << d)) != 0 && !Bit(d, bit)) return 0xF8;
            return 0xFF;
        }
        const int bit = (at - 8) / 3;
        const int role = (at - 8) % 3;
        if (bit >= 64 || sent != 0xFF) {
            if (bit < 64 && role == 2) Turn(bit, 0);
            return sent;
        }
        if (role == 2) {
            Turn(bit, 1);
            return sent;
        }
        bool low = false;
        for (std::size_t d = 0; d < s_.devices.size(); ++d)
            if ((taking_ & (1u << d)) != 0 && Bit(d, bit) == (role == 1)) low = true;
        return low ? 0xF8 : 0xFF;
    }
    void Turn(int bit, int direction) {
        for (std::size_t d = 0; d < s_.devices.size(); ++d)
            if (Bit(d, bit) != (direction != 0)) taking_ &= ~(1u << d);
    }

    const Scenario& s_;
    std::uint64_t passBase_;
    std::int64_t offset_ = 0;
    std::uint8_t lcr_ = 0;
    std::uint8_t last_ = 0;
    std::deque<std::pair<std::uint8_t, std::uint8_t>> received_;
    std::uint32_t taking_ = 0;
    std::uint32_t onAtReset_ = 0;
    int character_ = 0;
    bool searchCommand_ = true;
    bool readRomCommand_ = true;
};

// Everything a scan leaves that the two searches must agree on.
struct Outcome {
    std::vector<std::int64_t> values;
    void Add(std::int64_t v) { values.push_back(v); }
};
Outcome* recording = nullptr;
const ModelBus* observedBus = nullptr;
const Scenario* observedScenario = nullptr;

// A Read ROM pass that names a number must have met that device alone on the bus (a button's, or
// a stranger the scanner has seen): anything else would put a press in the wrong window.
void CheckReadRom(const PassRecord& r) {
    if (!r.readRom || r.end != PassEnd::Read || observedBus == nullptr) return;
    const std::uint32_t on = observedBus->OnAtReset();
    bool alone = on != 0 && (on & (on - 1)) == 0;
    if (alone) {
        const auto d = static_cast<std::size_t>(__builtin_ctz(on));
        alone = RomBits(observedScenario->devices[d]) == r.path;
    }
    if (!alone) {
        std::fprintf(stderr, "steered fuzz: Read ROM named %016llx, devices on the bus %08x:",
                     static_cast<unsigned long long>(r.path), on);
        for (std::size_t d = 0; d < observedScenario->devices.size(); ++d)
            std::fprintf(stderr, " %016llx%s",
                         static_cast<unsigned long long>(RomBits(observedScenario->devices[d])),
                         observedScenario->known[d] ? "" : " (unknown)");
        std::fprintf(stderr, "\n");
        std::abort();
    }
}

void Observe(const PassRecord& r) {
    if (recording == nullptr) return;
    CheckReadRom(r);
    recording->Add(r.readRom);
    for (std::int64_t v :
         {r.resetStart, r.resetEnd, static_cast<std::int64_t>(r.reset),
          static_cast<std::int64_t>(r.bits), static_cast<std::int64_t>(r.firstReads),
          static_cast<std::int64_t>(r.secondReads), static_cast<std::int64_t>(r.path),
          static_cast<std::int64_t>(r.end)})
        recording->Add(v);
}

Outcome Run(const Scenario& s, SteeredSearch mode) {
    Outcome out;
    ResetProgramState();
    ResetPortState();
    ResetSearchState();
    ForgetEarlierScans();
    SetSteeredSearch(mode);
    int slot = 1;
    for (std::size_t d = 0; d < s.devices.size() && slot <= kButtonCount; ++d)
        if (s.known[d]) ButtonTable[slot++].romId = s.devices[d];
    ModelBus bus(s, PassesEnded());
    observedBus = &bus;
    observedScenario = &s;
    SetPortBackend(&bus);
    SetMicrosecondClock([&bus] { return bus.Now(); });
    learnMode.store(s.learning ? 1 : 0);
    out.Add(TestConnection(1));
    recording = &out;
    SetPassObserver(Observe);
    for (int scan = 0; scan < s.scans && bus.Pass() < kMaxPasses + 40; ++scan) {
        out.Add(-1000 - scan);
        out.Add(MatchButtons());
        out.Add(ScanState.foundCount);
        for (int i = 1; i <= ScanState.foundCount; ++i) {
            for (std::uint8_t b : ScanState.foundRoms[static_cast<std::size_t>(i)]) out.Add(b);
            out.Add(ScanState.pressOrder[static_cast<std::size_t>(i)]);
        }
        for (int j = 1; j <= kButtonCount; ++j) {
            const PressWindow& w = ScanState.pressWindows[static_cast<std::size_t>(j)];
            out.Add(w.notSeenSince);
            out.Add(w.foundAt);
            out.Add(w.chatter);
        }
        out.Add(LastSearchFailed());
        out.Add(EnumerationDisturbed());
        out.Add(TimedOutOperations());
        out.Add(LastDiscrepancy());
        ScanState.newData.store(0);
    }
    SetPassObserver(nullptr);
    recording = nullptr;
    observedBus = nullptr;
    CloseComPort();
    SetMicrosecondClock({});
    SetPortBackend(nullptr);
    SetSteeredSearch(SteeredSearch::Off);
    learnMode.store(0);
    return out;
}

std::uint64_t steeredPasses = 0;
std::uint64_t differences = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Scenario s = Read(data, size);
    const Outcome bitByBit = Run(s, SteeredSearch::Off);
    const SteeringCounts before = GetSteeringCounts();
    const Outcome steered = Run(s, SteeredSearch::OnDriver);
    steeredPasses += GetSteeringCounts().steeredRuns - before.steeredRuns;
    if (steered.values != bitByBit.values) {
        const auto& a = bitByBit.values;
        const auto& b = steered.values;
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        std::fprintf(stderr,
                     "steered fuzz: the steered search differs from the bit-by-bit one at value "
                     "%zu (%lld vs %lld; %zu vs %zu values)\n",
                     i, i < a.size() ? static_cast<long long>(a[i]) : -1LL,
                     i < b.size() ? static_cast<long long>(b[i]) : -1LL, a.size(), b.size());
        ++differences;
        if (std::getenv("ZEBBO_FUZZ_VERBOSE") != nullptr) {
            for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k)
                std::fprintf(stderr, "%4zu %20lld %20lld%s\n", k,
                             k < a.size() ? static_cast<long long>(a[k]) : -1LL,
                             k < b.size() ? static_cast<long long>(b[k]) : -1LL,
                             k < a.size() && k < b.size() && a[k] == b[k] ? "" : "  <<");
        }
        std::abort();
    }
    return 0;
}

#ifndef ZEBBO_LIBFUZZER
#define ZEBBO_FUZZ_OWN_MAIN
#include "tests/support/fuzz_replay.h"

// As the other fuzz targets, and with --random SECONDS [SEED] a run of random inputs without
// libFuzzer.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--random") == 0) {
        const double seconds = std::atof(argv[2]);
        const std::uint64_t seed = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
        std::mt19937_64 random(seed);
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t inputs = 0;
        std::vector<std::uint8_t> bytes;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
               seconds) {
            bytes.resize(16 + random() % 240);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            {
                std::ofstream crash("steered-fuzz-crash", std::ios::binary | std::ios::trunc);
                crash.write(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<std::streamsize>(bytes.size()));
            }
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++inputs;
        }
        std::remove("steered-fuzz-crash");
        const SteeringCounts c = GetSteeringCounts();
        const ReadRomCounts rr = GetReadRomCounts();
        std::printf(
            "steered fuzz: Read ROM passes %llu, named %llu, garbled %llu, disturbed %llu\n",
            static_cast<unsigned long long>(rr.tried), static_cast<unsigned long long>(rr.named),
            static_cast<unsigned long long>(rr.garbled),
            static_cast<unsigned long long>(rr.disturbed));
        std::printf(
            "steered fuzz: %llu random inputs in %.0f s (seed %llu), no difference; runs sent "
            "ahead %llu, wrong turns %llu, broken runs %llu, passes made again %llu\n",
            static_cast<unsigned long long>(inputs), seconds, static_cast<unsigned long long>(seed),
            static_cast<unsigned long long>(steeredPasses),
            static_cast<unsigned long long>(c.wrongTurns),
            static_cast<unsigned long long>(c.brokenRuns),
            static_cast<unsigned long long>(c.remade));
        return 0;
    }
    return ReplayFuzzInputs(argc, argv);
}
#endif
