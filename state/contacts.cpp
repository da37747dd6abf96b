/*
 * Hands the scanning thread's contact counts to other threads without a lock, through atomics
 * shared by the functions here. PublishContacts spreads a snapshot over them and stores scanCount
 * last; ReadContacts loads scanCount first and gathers a snapshot again. A reader that sees a
 * scan's count therefore sees that scan's values or newer ones.
 */
#include "state/contacts.h"

#include <atomic>
#include <cstring>

namespace zebbo {
namespace {

struct PublishedButton {
    std::atomic<std::uint32_t> holds{0};
    std::atomic<std::uint32_t> releases{0};
    std::atomic<std::uint32_t> drops{0};
};

struct PublishedStranger {
    std::atomic<std::uint64_t> rom{0};
    std::atomic<std::uint32_t> scans{0};
};

std::array<PublishedButton, kButtonCount + 1> publishedButtons;
std::array<PublishedStranger, kStrangerSlots> publishedStrangers;
std::atomic<std::uint32_t> heldMask{0};
std::atomic<std::int32_t> strangerCount{0};
std::atomic<std::uint32_t> scanCount{0};

// The eight bytes travel in one atomic word, so a reader cannot get half of one number and half of
// another. The byte order is the machine's own, and Unpacked copies the bytes back the same way.
std::uint64_t Packed(const RomId& rom) {
    std::uint64_t value = 0;
    std::memcpy(&value, rom.data(), sizeof value);
    return value;
}

RomId Unpacked(std::uint64_t value) {
    RomId rom{};
    std::memcpy(rom.data(), &value, sizeof value);
    return rom;
}

}  // namespace

void PublishContacts(const ContactSnapshot& counts) {
    std::uint32_t held = 0;
    for (int j = 1; j <= kButtonCount; ++j) {
        const ButtonContact& c = counts.buttons[j];
        publishedButtons[j].holds.store(c.holds, std::memory_order_relaxed);
        publishedButtons[j].releases.store(c.releases, std::memory_order_relaxed);
        publishedButtons[j].drops.store(c.drops, std::memory_order_relaxed);
        if (c.held) held |= ButtonMask[j];
    }
    // One store for all buttons, so the held flags of a reading belong to the same scan.
    heldMask.store(held, std::memory_order_relaxed);
    // The count itself is stored uncut: with 10 strangers the 8 slots are filled and strangerCount
    // says 10, so whoever walks the slots must bound the index too.
    for (int i = 0; i < counts.strangerCount && i < kStrangerSlots; ++i) {
        publishedStrangers[i].rom.store(Packed(counts.strangers[i].rom), std::memory_order_relaxed);
        publishedStrangers[i].scans.store(counts.strangers[i].scans, std::memory_order_relaxed);
    }
    strangerCount.store(counts.strangerCount, std::memory_order_relaxed);
    scanCount.store(counts.scans, std::memory_order_release);
}

ContactSnapshot ReadContacts() {
    ContactSnapshot counts;
    counts.scans = scanCount.load(std::memory_order_acquire);
    const std::uint32_t held = heldMask.load(std::memory_order_relaxed);
    for (int j = 1; j <= kButtonCount; ++j) {
        ButtonContact& c = counts.buttons[j];
        c.holds = publishedButtons[j].holds.load(std::memory_order_relaxed);
        c.releases = publishedButtons[j].releases.load(std::memory_order_relaxed);
        c.drops = publishedButtons[j].drops.load(std::memory_order_relaxed);
        c.held = (held & ButtonMask[j]) != 0;
    }
    counts.strangerCount = strangerCount.load(std::memory_order_relaxed);
    for (int i = 0; i < counts.strangerCount && i < kStrangerSlots; ++i) {
        counts.strangers[i].rom =
            Unpacked(publishedStrangers[i].rom.load(std::memory_order_relaxed));
        counts.strangers[i].scans = publishedStrangers[i].scans.load(std::memory_order_relaxed);
    }
    return counts;
}

void ResetContacts() {
    PublishContacts(ContactSnapshot{});
    // An empty snapshot has strangerCount 0, so PublishContacts leaves the slots alone and they
    // are cleared here.
    for (PublishedStranger& s : publishedStrangers) {
        s.rom.store(0, std::memory_order_relaxed);
        s.scans.store(0, std::memory_order_relaxed);
    }
}

}  // namespace zebbo
