// A port backend for tests that checks what was asked of it: it lists every register access
// in order, answers reads from per-address scripts, and records claims and releases. It can
// also wrap another backend (the simulator, say): every call then goes through to it and is
// recorded on the way, so a test can run real bus traffic and still assert the exact
// programming sequence.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bus/port_backend.h"

namespace zebbo::testing {

class RecordingBackend : public PortBackend {
  public:
    enum class Op { Read, Write };
    struct Access {
        Op op;
        std::uint16_t address;
        std::uint8_t value;  // the value written, or the value the read returned
        bool operator==(const Access&) const = default;
    };
    struct RegisterWrite {
        std::uint16_t address;
        std::uint8_t value;
        bool operator==(const RegisterWrite&) const = default;
    };

    // Without an inner backend, reads come from the scripts (then the default value), every
    // claim of a name in claimable() succeeds once until released, and every claimed handle
    // is a serial port unless set otherwise.
    explicit RecordingBackend(PortBackend* inner = nullptr) : inner_(inner) {}

    // ----- scripting (used only without an inner backend) -----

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

    // ----- what was asked -----

    std::vector<Access> Accesses() const {
        std::lock_guard lock(mutex_);
        return accesses_;
    }
    std::vector<RegisterWrite> Writes() const {
        std::lock_guard lock(mutex_);
        std::vector<RegisterWrite> writes;
        for (const Access& a : accesses_)
            if (a.op == Op::Write) writes.push_back({a.address, a.value});
        return writes;
    }
    // The values written to one address, in order (e.g. the characters sent to base + 0).
    std::vector<std::uint8_t> WritesTo(std::uint16_t address) const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> values;
        for (const Access& a : accesses_)
            if (a.op == Op::Write && a.address == address) values.push_back(a.value);
        return values;
    }
    std::size_t ReadCount() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const Access& a : accesses_) n += a.op == Op::Read;
        return n;
    }
    // "claim COM1", "serial 0", "release 0", "grant 0x3F8": the platform calls in order.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        accesses_.clear();
        calls_.clear();
    }

    // ----- PortBackend -----

    std::uint8_t ReadRegister(std::uint16_t address) override {
        std::uint8_t value;
        if (inner_) {
            value = inner_->ReadRegister(address);
        } else {
            std::lock_guard lock(mutex_);
            value = NextScripted(address);
        }
        std::lock_guard lock(mutex_);
        accesses_.push_back({Op::Read, address, value});
        return value;
    }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        if (inner_) inner_->WriteRegister(address, value);
        std::lock_guard lock(mutex_);
        accesses_.push_back({Op::Write, address, value});
    }
    int Claim(const char* deviceName, PortError* error) override {
        int handle;
        if (inner_) {
            handle = inner_->Claim(deviceName, error);
        } else {
            std::lock_guard lock(mutex_);
            handle = -1;
            if (!claimable_.count(deviceName)) {
                if (error) *error = claimError_;
            } else if (held_.count(deviceName)) {
                if (error) *error = PortError::Busy;
            } else {
                handle = nextHandle_++;
                held_[deviceName] = handle;
                if (error) *error = PortError::None;
            }
        }
        std::lock_guard lock(mutex_);
        calls_.push_back("claim " + std::string(deviceName));
        return handle;
    }
    bool IsSerialPort(int handle) override {
        bool serial;
        if (inner_) {
            serial = inner_->IsSerialPort(handle);
        } else {
            std::lock_guard lock(mutex_);
            serial = serial_;
        }
        std::lock_guard lock(mutex_);
        calls_.push_back("serial " + std::to_string(handle));
        return serial;
    }
    void Release(int handle) override {
        if (inner_) inner_->Release(handle);
        std::lock_guard lock(mutex_);
        if (!inner_) {
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (it->second == handle) {
                    held_.erase(it);
                    break;
                }
            }
        }
        calls_.push_back("release " + std::to_string(handle));
    }
    bool GrantRegisterAccess(std::uint16_t base, PortError* error) override {
        bool granted;
        if (inner_) {
            granted = inner_->GrantRegisterAccess(base, error);
        } else {
            std::lock_guard lock(mutex_);
            granted = grant_;
            if (error) *error = granted ? PortError::None : grantError_;
        }
        char text[16];
        std::snprintf(text, sizeof text, "grant 0x%X", base);
        std::lock_guard lock(mutex_);
        calls_.push_back(text);
        return granted;
    }

  private:
    std::uint8_t NextScripted(std::uint16_t address) {
        auto it = scripts_.find(address);
        if (it != scripts_.end() && !it->second.empty()) {
            const std::uint8_t v = it->second.front();
            it->second.pop_front();
            return v;
        }
        auto d = defaultReadAt_.find(address);
        return d != defaultReadAt_.end() ? d->second : defaultRead_;
    }

    PortBackend* inner_;
    mutable std::mutex mutex_;
    std::vector<Access> accesses_;
    std::vector<std::string> calls_;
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
