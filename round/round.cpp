#include "round/round.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zebbo {

std::string ReactionText(std::int32_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d,%1d S", milliseconds / 1000, (milliseconds % 1000) / 100);
    return text;
}

bool FalseStart(const PressWindow& window, std::int64_t roundStart) {
    if (WindowHasNoStart(window)) return true;
    if (roundStart == kTimeUnknown) return false;
    return window.notSeenSince + window.chatter < roundStart;
}

bool Tied(const PressWindow& earlier, const PressWindow& later) {
    return WindowsOverlap(earlier, later);
}

std::vector<int> OrderByWindows(const std::vector<int>& buttons,
                                const std::function<const PressWindow&(int)>& windowOf) {
    // Each time the first button, in the order given, that no other one left was proven to
    // precede. Proven precedence between windows is transitive (a window's start lies before
    // its end), so this never goes against a proof.
    std::vector<int> left = buttons;
    std::vector<int> ordered;
    while (!left.empty()) {
        auto next = left.begin();
        for (auto it = left.begin(); it != left.end(); ++it) {
            const bool preceded = std::any_of(left.begin(), left.end(), [&](int other) {
                return other != *it && !WindowsOverlap(windowOf(other), windowOf(*it));
            });
            if (!preceded) {
                next = it;
                break;
            }
        }
        ordered.push_back(*next);
        left.erase(next);
    }
    return ordered;
}

Round::Round() = default;

void Round::AddObserver(RoundObserver* observer) {
    observers_.push_back(observer);
}

void Round::RemoveObserver(RoundObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Round::Clear(std::int64_t startMicroseconds) {
    if (!places_.empty()) ++number_;
    places_.clear();
    shown_ = 0;
    start_ = startMicroseconds;
    for (RoundObserver* o : observers_) o->RoundCleared(*this);
}

const Place* Round::PressBefore(std::size_t k) const {
    for (std::size_t i = std::min(k, places_.size()); i-- > 0;)
        if (!places_[i].falseStart) return &places_[i];
    return nullptr;
}

const Place* Round::FirstPress() const {
    for (const Place& p : places_)
        if (!p.falseStart) return &p;
    return nullptr;
}

void Round::TakeReport(const ScanStateRecord& scan,
                       const std::array<ButtonEntry, kButtonCount + 1>& table, std::int32_t nowMs) {
    if (places_.empty()) firstPressTime_ = nowMs;
    const std::size_t first = places_.size();
    const std::uint32_t pressed = scan.pressedMask.load(std::memory_order_relaxed);
    const int slots = std::clamp(scan.foundCount, 0, kFoundSlots);
    // The report's new buttons in search order (chip-number order, not press order).
    std::vector<int> fresh;
    for (int i = 1; i <= slots; ++i) {
        const int j = scan.pressOrder[static_cast<std::size_t>(i)];
        if (j < 1 || j > kButtonCount) continue;
        if ((pressed & ~shown_ & ButtonMask[static_cast<std::size_t>(j)]) == 0) continue;
        // The scanner writes a slot's entry only when the slot matched a button; a slot that
        // matched none (a chip nobody learned) keeps the entry of an older scan, which may name
        // a button this scan found in a later slot. Entering it here would put that button
        // ahead of the ones before it.
        const RomId& found = scan.foundRoms[static_cast<std::size_t>(i)];
        const RomId& learned = table[static_cast<std::size_t>(j)].romId;
        if (!std::equal(found.begin() + 1, found.end(), learned.begin() + 1)) continue;
        if (std::find(fresh.begin(), fresh.end(), j) != fresh.end()) continue;
        fresh.push_back(j);
    }
    const auto windowOf = [&scan](int j) -> const PressWindow& {
        return scan.pressWindows[static_cast<std::size_t>(j)];
    };
    for (const int j : OrderByWindows(fresh, windowOf)) {
        if (places_.size() >= static_cast<std::size_t>(kButtonCount)) break;
        Enter(j, table[static_cast<std::size_t>(j)], windowOf(j), nowMs);
    }
    if (places_.size() == first) return;
    for (RoundObserver* o : observers_) o->PlacesEntered(*this, first);
}

void Round::Enter(int button, const ButtonEntry& entry, const PressWindow& window,
                  std::int32_t nowMs) {
    Place p;
    p.place = static_cast<int>(places_.size()) + 1;
    p.button = button;
    p.team.assign(entry.teamName, strnlen(entry.teamName, kTeamNameSize - 1));
    p.rankedAtMs = nowMs;
    p.reactionMs = p.place == 1 ? 0 : nowMs - firstPressTime_;
    p.shown = p.place == 1 ? "0 S" : ReactionText(p.reactionMs);
    p.window = window;
    p.falseStart = FalseStart(window, start_);
    if (!p.falseStart) {
        const Place* previous = PressBefore(places_.size());
        const Place* firstPress = FirstPress();
        p.roomPlace = previous ? previous->roomPlace + 1 : 1;
        p.sinceFirstPressMs = firstPress ? nowMs - firstPress->rankedAtMs : 0;
        p.roomShown = firstPress ? ReactionText(p.sinceFirstPressMs) : "0 S";
        p.tie = previous != nullptr && Tied(previous->window, window);
    }
    shown_ |= ButtonMask[static_cast<std::size_t>(button)];
    places_.push_back(std::move(p));
}

void Round::SetConnected(bool connected) {
    if (connected == connected_) return;
    connected_ = connected;
    for (RoundObserver* o : observers_) o->ConnectionChanged(*this);
}

void Round::NoteBusState(std::int32_t state) {
    if (state == busState_) return;
    busState_ = state;
    for (RoundObserver* o : observers_) o->BusStateChanged(*this);
}

}  // namespace zebbo
