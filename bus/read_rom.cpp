/*
 * Builds the Read ROM run, decodes its echoes and decides whether the number read can be
 * attributed to one known device. The caller exchanges the run between AddReadRom and TakeReadRom,
 * then passes the number to ReadRomStandsAlone. The mode is atomic; the counts are plain.
 */
#include "bus/read_rom.h"

#include <atomic>

#include "bus/one_wire.h"
#include "bus/rom_search.h"

namespace zebbo {
namespace {

std::atomic<ReadRomFirst> readRomFirst{ReadRomFirst::OnDriver};
ReadRomCounts counts;

}  // namespace

void AddReadRom(SlotRun& run) {
    std::uint8_t slots[8];
    // Lowest bit first: 0x33 goes out as 1 1 0 0 1 1 0 0.
    for (int i = 0; i < 8; ++i) slots[i] = SlotCharacter(kReadRomCommand >> i);
    run.Add(slots, 8);
    for (int i = 0; i < 8; ++i) slots[i] = SlotCharacter(1);
    for (int byte = 0; byte < 8; ++byte) run.Add(slots, 8);
}

ReadRomEchoes TakeReadRom(const SlotRun& run) {
    ReadRomEchoes e;
    e.complete = run.groups == 9;
    for (int g = 0; g < run.groups; ++g) {
        const int result = SlotResult(run, g);
        if (result == kTimeOut || result == kNotSent) {
            e.complete = false;
            // The missing byte stays 0, but later groups are still checked for foreign lows.
            continue;
        }
        // Nothing answers during the command; in the reads a device's 0 is a low from the edge.
        e.foreign = e.foreign || SlotEchoForeign(run, g, g > 0);
        e.heldLow = e.heldLow || SlotEchoHeldLow(run, g);
        if (g == 0) {
            e.foreign = e.foreign || result != kReadRomCommand;
        } else {
            e.rom[static_cast<std::size_t>(g - 1)] = static_cast<std::uint8_t>(result);
        }
    }
    // The eighth byte is the CRC itself, so a match leaves 0; eight zero bytes pass too.
    e.crcRight = e.complete && Crc8Of(e.rom.data(), 8) == 0;
    return e;
}

bool ReadRomStandsAlone(std::uint64_t read, const std::uint64_t* known, int count) {
    bool held = false;
    for (int i = 0; i < count; ++i) {
        if (known[i] == read) {
            held = true;
        } else if ((known[i] & read) == read) {
            // Read 0101 with 0111 also known: their AND is 0101, so both together would look like
            // one.
            return false;  // this device beside the one read gives the same bits
        }
    }
    // False for an empty table or an unknown number.
    return held;
}

void SetReadRomFirst(ReadRomFirst mode) {
    readRomFirst.store(mode, std::memory_order_relaxed);
}
ReadRomFirst CurrentReadRomFirst() {
    return readRomFirst.load(std::memory_order_relaxed);
}

ReadRomCounts GetReadRomCounts() {
    return counts;
}
void CountReadRom(bool named, bool garbled, bool disturbed) {
    ++counts.tried;
    counts.named += named;
    counts.garbled += garbled;
    counts.disturbed += disturbed;
}

}  // namespace zebbo
