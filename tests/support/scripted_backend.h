// A port backend for tests that plays a controller and a platform from a script: reads come
// from per-address scripts, claims and grants succeed or fail as set. Pair it with
// RecordingBackend (recording_backend.h) to see what the code under test asked of it.
//
// Like a checking mock, it fails the test when a scripted read was never made: a script
// longer than the traffic means the code stopped short of what the test expected. Check
// earlier with ExpectScriptUsed(), e.g. at the end of each case of a table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/port_backend.h"

namespace zebbo::testing {

class ScriptedBackend : public PortBackend {
  public:
    // Reads past their script give the default value; every claim of a name in the claimable
    // set succeeds once until released; every claimed handle is a serial port; every grant
    // succeeds.
    ScriptedBackend() = default;
    ~ScriptedBackend() override { ExpectScriptUsed(); }
    ScriptedBackend(const ScriptedBackend&) = delete;
    ScriptedBackend& operator=(const ScriptedBackend&) = delete;

    // The next reads of address return these values in order; after them, the default.
    void ScriptReads(std::uint16_t address, std::vector<std::uint8_t> values) {
        std::lock_guard lock(mutex_);
        auto& queue = scripts_[address];
        queue.insert(queue.end(), values.begin(), values.end());
    }
    // What a read of an address without (or past its) script returns; 0xFF at first, like
    // an address where no controller answers.
    void SetDefaultRead(std::uint8_t value) {
        std::lock_guard lock(mutex_);
        defaultRead_ = value;
    }
    void SetDefaultRead(std::uint16_t address, std::uint8_t value) {
        std::lock_guard lock(mutex_);
        defaultReadAt_[address] = value;
    }
    // Names that can be claimed ("COM1".."COM4" at first).
    void SetClaimable(std::set<std::string> names) {
        std::lock_guard lock(mutex_);
        claimable_ = std::move(names);
    }
    void SetClaimError(PortError error) {  // the reason given for an unknown name
        std::lock_guard lock(mutex_);
        claimError_ = error;
    }
    void SetSerial(bool serial) {
        std::lock_guard lock(mutex_);
        serial_ = serial;
    }
    void SetGrantResult(bool granted, PortError error = PortError::NoPermission) {
        std::lock_guard lock(mutex_);
        grant_ = granted;
        grantError_ = error;
    }

    // The scripted reads not made yet, one line per address ("0x3FD: 61 60"), and forgets
    // them; empty when all were made. For a test that means to stop short of its script.
    std::vector<std::string> TakeUnusedScript() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> unused;
        for (const auto& [address, queue] : scripts_) {
            if (queue.empty()) continue;
            char head[16];
            std::snprintf(head, sizeof head, "0x%X:", address);
            std::string line = head;
            for (std::uint8_t v : queue) {
                char value[4];
                std::snprintf(value, sizeof value, " %02X", v);
                line += value;
            }
            unused.push_back(line);
        }
        scripts_.clear();
        return unused;
    }
    // Fails the current test for every scripted read not made, and forgets those reads, so
    // that they can neither leak into the next case nor be reported twice.
    void ExpectScriptUsed() {
        for (const std::string& line : TakeUnusedScript())
            ADD_FAILURE() << "scripted reads never made: " << line;
    }

    std::uint8_t ReadRegister(std::uint16_t address) override {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find(address);
        if (it != scripts_.end() && !it->second.empty()) {
            const std::uint8_t v = it->second.front();
            it->second.pop_front();
            return v;
        }
        auto d = defaultReadAt_.find(address);
        return d != defaultReadAt_.end() ? d->second : defaultRead_;
    }
    void WriteRegister(std::uint16_t, std::uint8_t) override {}
    int Claim(const char* deviceName, PortError* error) override {
        std::lock_guard lock(mutex_);
        int handle = -1;
        if (!claimable_.count(deviceName)) {
            if (error) *error = claimError_;
        } else if (held_.count(deviceName)) {
            if (error) *error = PortError::Busy;
        } else {
            handle = nextHandle_++;
            held_[deviceName] = handle;
            if (error) *error = PortError::None;
        }
        return handle;
    }
    bool IsSerialPort(int) override {
        std::lock_guard lock(mutex_);
        return serial_;
    }
    void Release(int handle) override {
        std::lock_guard lock(mutex_);
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->second == handle) {
                held_.erase(it);
                break;
            }
        }
    }
    bool GrantRegisterAccess(std::uint16_t, PortError* error) override {
        std::lock_guard lock(mutex_);
        if (error) *error = grant_ ? PortError::None : grantError_;
        return grant_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::uint16_t, std::deque<std::uint8_t>> scripts_;
    std::map<std::uint16_t, std::uint8_t> defaultReadAt_;
    std::uint8_t defaultRead_ = 0xFF;
    std::set<std::string> claimable_{"COM1", "COM2", "COM3", "COM4"};
    std::map<std::string, int> held_;
    int nextHandle_ = 1;
    PortError claimError_ = PortError::NoSuchDevice;
    bool serial_ = true;
    bool grant_ = true;
    PortError grantError_ = PortError::NoPermission;
};

}  // namespace zebbo::testing
