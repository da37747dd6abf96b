// zebborank: the program on a real legacy COM port, reached by direct port access.
#include "app/program.h"
#include "bus/port_backend.h"
#include "bus/port_linux.h"

int main(int argc, char** argv) {
    zebbo::LinuxPortBackend backend;
    zebbo::SetPortBackend(&backend);
    return RunProgram(argc, argv);
}
