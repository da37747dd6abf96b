// zebborank: the program on a real COM port, through its controller's registers when the
// system grants them, otherwise through the kernel's serial driver; `--device COM<n>=PATH`
// names another device for COM<n> (a USB serial adapter), always through the driver.
#include <memory>

#include "app/device_option.h"
#include "app/program.h"
#include "app/zebbomain.h"
#include "bus/port_backend.h"
#include "bus/port_chooser.h"
#include "bus/port_linux.h"

int main(int argc, char** argv) {
    zebbo::DevicePaths paths;
    std::unique_ptr<zebbo::LinuxPortBackend> direct;
    std::unique_ptr<zebbo::PortChooser> chooser;
    // The command line is read before the loop starts; no port is touched before the first
    // tick of the loop, so the backends are made just before it.
    const int status =
        RunProgram(argc, argv,
                   [&] {
                       direct = std::make_unique<zebbo::LinuxPortBackend>(paths.prefix);
                       chooser = std::make_unique<zebbo::PortChooser>(*direct, paths);
                       zebbo::SetPortBackend(chooser.get());
                       Form1->devicePathOf = [&paths](int port) { return paths.PathOf(port); };
                   },
                   {DeviceOption(&paths)});
    zebbo::SetPortBackend(nullptr);
    return status;
}
