// A port backend for tests that lists what was asked of another one: it hands every call on
// to the backend it wraps (the simulator, or a ScriptedBackend) and records it on the way,
// so a test can run real bus traffic and still assert the exact programming sequence.
//
//   testing::ScriptedBackend port;
//   testing::RecordingBackend recorder(port);
//   seams.UseBackend(&recorder);
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bus/port_backend.h"
#include "tests/support/forwarding_backend.h"

namespace zebbo::testing {

class RecordingBackend : public ForwardingBackend {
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

    explicit RecordingBackend(PortBackend& inner) : ForwardingBackend(inner) {}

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
    // Forgets what was recorded so far.
    void Clear() {
        std::lock_guard lock(mutex_);
        accesses_.clear();
        calls_.clear();
    }

    std::uint8_t ReadRegister(std::uint16_t address) override {
        const std::uint8_t value = ForwardingBackend::ReadRegister(address);
        NoteAccess({Op::Read, address, value});
        return value;
    }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        ForwardingBackend::WriteRegister(address, value);
        NoteAccess({Op::Write, address, value});
    }
    int Claim(const char* deviceName, PortError* error) override {
        const int handle = ForwardingBackend::Claim(deviceName, error);
        NoteCall("claim " + std::string(deviceName));
        return handle;
    }
    bool IsSerialPort(int handle) override {
        const bool serial = ForwardingBackend::IsSerialPort(handle);
        NoteCall("serial " + std::to_string(handle));
        return serial;
    }
    void Release(int handle) override {
        ForwardingBackend::Release(handle);
        NoteCall("release " + std::to_string(handle));
    }
    bool GrantRegisterAccess(std::uint16_t base, PortError* error) override {
        const bool granted = ForwardingBackend::GrantRegisterAccess(base, error);
        char text[16];
        std::snprintf(text, sizeof text, "grant 0x%X", base);
        NoteCall(text);
        return granted;
    }

  private:
    void NoteAccess(const Access& access) {
        std::lock_guard lock(mutex_);
        accesses_.push_back(access);
    }
    void NoteCall(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<Access> accesses_;
    std::vector<std::string> calls_;
};

}  // namespace zebbo::testing
