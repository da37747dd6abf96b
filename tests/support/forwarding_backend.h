// A port backend that hands every call on to another one; test backends derive from it and
// override only the calls they bend or watch.
#pragma once

#include "bus/port_backend.h"

namespace zebbo::testing {

class ForwardingBackend : public PortBackend {
  public:
    explicit ForwardingBackend(PortBackend& inner) : inner_(inner) {}

    std::uint8_t ReadRegister(std::uint16_t address) override {
        return inner_.ReadRegister(address);
    }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        inner_.WriteRegister(address, value);
    }
    int Claim(const char* name, PortError* error) override { return inner_.Claim(name, error); }
    bool IsSerialPort(int handle) override { return inner_.IsSerialPort(handle); }
    void Release(int handle) override { inner_.Release(handle); }
    bool GrantRegisterAccess(std::uint16_t base, PortError* error) override {
        return inner_.GrantRegisterAccess(base, error);
    }

  private:
    PortBackend& inner_;
};

// Forwards every call, and calls OnAccess() before each register read or write.
class RegisterAccessWatcher : public ForwardingBackend {
  public:
    using ForwardingBackend::ForwardingBackend;
    std::uint8_t ReadRegister(std::uint16_t address) override {
        OnAccess();
        return ForwardingBackend::ReadRegister(address);
    }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        OnAccess();
        ForwardingBackend::WriteRegister(address, value);
    }

  protected:
    virtual void OnAccess() = 0;
};

}  // namespace zebbo::testing
