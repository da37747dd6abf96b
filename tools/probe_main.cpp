#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/probe.h"

namespace {

void Usage(std::FILE* to) {
    std::fputs(
        "usage: zebborank-probe config [FILE]\n"
        "       reads FILE (default config.txt) as the program does and prints what it found\n",
        to);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "config") return zebbo::probe::ConfigCommand(args, stdout, stderr);
    if (command == "--help" || command == "-h") {
        Usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "zebborank-probe: unknown command '%s'\n", command.c_str());
    Usage(stderr);
    return 2;
}
