#include "scanner/pass_evidence.h"

#include <bit>

namespace zebbo {
namespace {

constexpr int kFamilyBits = 8;                    // bits 1..8: the family code
constexpr std::uint64_t kMatchedBits = ~0xFFULL;  // bytes 1..7, which the matching compares

bool Bit(std::uint64_t word, int n) {
    return ((word >> (n - 1)) & 1) != 0;
}

// The entries of mask whose bit n is v.
std::uint64_t WithBit(const CandidateTable& table, std::uint64_t mask, int n, bool v) {
    std::uint64_t result = 0;
    for (int i = 0; i < table.Count(); ++i)
        if ((mask >> i & 1) != 0 && Bit(table.At(i).bits, n) == v) result |= 1ULL << i;
    return result;
}

// The entries that fit the path over bits 1..last.
std::uint64_t Fitting(const PassRecord& record, const CandidateTable& table, int last) {
    std::uint64_t mask = table.All();
    for (int n = 1; n <= last; ++n) mask = WithBit(table, mask, n, Bit(record.path, n));
    return mask;
}

}  // namespace

void CandidateTable::AddButton(int j, const RomId& rom) {
    const std::uint64_t bits = RomBits(rom);
    if ((bits & kMatchedBits) == 0) return;
    for (int i = 0; i < count_; ++i) {
        if ((entries_[static_cast<std::size_t>(i)].bits & kMatchedBits) == (bits & kMatchedBits)) {
            entries_[static_cast<std::size_t>(i)].buttons |= ButtonMask[j];
            return;
        }
    }
    if (count_ >= kMax) return;
    entries_[static_cast<std::size_t>(count_++)] = {bits, ButtonMask[j]};
}

void CandidateTable::AddStranger(const RomId& rom) {
    if (Holds(rom) || strangers_ >= kMaxStrangers || count_ >= kMax) return;
    entries_[static_cast<std::size_t>(count_++)] = {RomBits(rom), 0};
    ++strangers_;
}

bool CandidateTable::Holds(const RomId& rom) const {
    const std::uint64_t bits = RomBits(rom) & kMatchedBits;
    for (int i = 0; i < count_; ++i)
        if ((entries_[static_cast<std::size_t>(i)].bits & kMatchedBits) == bits) return true;
    return false;
}

std::uint32_t CandidateTable::ButtonsOf(std::uint64_t mask) const {
    std::uint32_t buttons = 0;
    for (int i = 0; i < count_; ++i)
        if ((mask >> i & 1) != 0) buttons |= entries_[static_cast<std::size_t>(i)].buttons;
    return buttons;
}

std::uint64_t EntriesOnPath(const PassRecord& record, const CandidateTable& table) {
    return Fitting(record, table, record.bits);
}

bool PathNamed(const PassRecord& record, const CandidateTable& table) {
    if (record.bits <= kFamilyBits + 1) return false;  // the family code names nobody yet
    // The pair at record.bits is never 1 1 here: the search starts a new pass on one.
    return std::popcount(Fitting(record, table, record.bits - 1)) == 1;
}

bool ShowsOnly(const PassRecord& record, const CandidateTable& table, std::uint32_t buttons) {
    if (record.end == PassEnd::NoDevice) return true;
    std::uint64_t theirs = 0;
    for (int i = 0; i < table.Count(); ++i)
        if ((table.At(i).buttons & buttons) != 0) theirs |= 1ULL << i;
    std::uint64_t onPath = table.All();
    for (int n = 1; n <= record.bits; ++n) {
        const std::uint64_t zeros = WithBit(table, onPath, n, false);
        const std::uint64_t ones = WithBit(table, onPath, n, true);
        if (!Bit(record.firstReads, n) && (zeros & theirs) == 0) return false;
        if (!Bit(record.secondReads, n) && (ones & theirs) == 0) return false;
        onPath = Bit(record.path, n) ? ones : zeros;
    }
    return true;
}

PassProof ProveFromPass(const PassRecord& record, const CandidateTable& table) {
    PassProof proof;
    if (record.end == PassEnd::NoDevice) {
        proof.absent = table.ButtonsOf(table.All());
        return proof;
    }
    // A pair of 1 1 after devices had answered: somebody on the path stopped answering. A
    // contact let go, or an edge from elsewhere (a presence pulse that began between two slots)
    // that the devices took for a slot and so fell out of step with the master: from where
    // that happened on their answers are no bits, and where it happened does not show.
    if (record.end == PassEnd::Failed || record.end == PassEnd::Left) return proof;

    std::uint64_t absent = 0;
    std::uint64_t named = 0;
    const auto someone = [&](std::uint64_t side) {
        if (std::popcount(side) == 1) named |= side;
    };
    std::uint64_t onPath = table.All();
    std::uint64_t single = 0;  // the one number left on the path, once the bits name it
    for (int n = 1; n <= record.bits; ++n) {
        const bool first = Bit(record.firstReads, n);
        const bool second = Bit(record.secondReads, n);
        if (single != 0) {
            // Every pair after the naming must show somebody with that number's bit: a pair that
            // does not came from no device that number's (a stranger's, or answers out of step
            // after an edge from elsewhere), and then neither did the bits that named it.
            const bool itsBit = Bit(table.At(std::countr_zero(single)).bits, n);
            if (itsBit ? second : first) return PassProof{};
            // Read past the naming bit, and shown there: named.
            if (record.end != PassEnd::Read) named |= single;
        }
        const std::uint64_t zeros = WithBit(table, onPath, n, false);
        const std::uint64_t ones = WithBit(table, onPath, n, true);
        if (first) absent |= zeros;  // nobody sent a 0 in the first slot
        if (second) absent |= ones;  // nobody sent a 1's complement in the second
        const bool direction = Bit(record.path, n);
        const std::uint64_t taken = direction ? ones : zeros;
        const std::uint64_t other = direction ? zeros : ones;
        // The side not taken: its device is named at once.
        if (direction ? !first : !second) someone(other);
        onPath = taken;
        if (single == 0 && std::popcount(onPath) == 1) single = onPath;
        if (single != 0 && onPath != single) single = 0;  // the path left it: somebody else's
    }
    // A pass read to its end knows its device's whole number: only that names it (a stranger
    // first seen now fits no entry, though its first bits may fit one).
    if (record.end == PassEnd::Read && record.bits == 64) named |= onPath;
    proof.present = table.ButtonsOf(named);
    proof.absent = table.ButtonsOf(absent) & ~proof.present;
    return proof;
}

}  // namespace zebbo
