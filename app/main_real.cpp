// zebborank: the program on a real COM port, through its controller's registers when the
// system grants them, otherwise through the kernel's serial driver; `--device COM<n>=PATH`
// names another device for COM<n> (a USB serial adapter), always through the driver.
#include "app/device_option.h"
#include "app/program.h"
#include "bus/port_backend.h"
#include "bus/port_chooser.h"
#include "bus/port_linux.h"

int main(int argc, char** argv) {
    zebbo::DevicePaths paths;
    {
        QCommandLineParser parser;
        AddDeviceOption(parser);
        QString message;
        if (!ParseArguments(parser, ArgumentsOf(argc, argv), &message) ||
            !ReadDeviceOption(parser, &paths, &message))
            return RefuseArguments("zebborank", message);
    }
    zebbo::LinuxPortBackend direct(paths.prefix);
    zebbo::PortChooser chooser(direct, paths);
    zebbo::SetPortBackend(&chooser);
    return RunProgram(argc, argv);
}
