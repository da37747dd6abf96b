// The programs' command-line options, each declared and read by its own pair of functions so
// that a program can join them in one parser:
//   zebborank      --device COM<n>=PATH   (repeatable) COM<n> is the serial device PATH,
//                                         reached through the kernel's serial driver
//   zebborank-sim  --via-terminal         the program reaches the simulated adapter through
//                                         a pseudo-terminal and the serial driver
// A bad argument ends the program with a message and exit status 2 before any window opens.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "bus/port_termios.h"

void AddDeviceOption(QCommandLineParser& parser);
// After parsing: the devices named, into paths->named. False, with *message naming the bad
// value, for a port other than COM1..COM8, an empty path, or a port named twice.
bool ReadDeviceOption(const QCommandLineParser& parser, zebbo::DevicePaths* paths,
                      QString* message);

void AddViaTerminalOption(QCommandLineParser& parser);
bool ReadViaTerminalOption(const QCommandLineParser& parser);

// The arguments as the parser takes them.
QStringList ArgumentsOf(int argc, char** argv);
// Parses arguments with the options declared on parser; false, with the parser's own
// message, for an unknown option, a missing value or a stray argument.
bool ParseArguments(QCommandLineParser& parser, const QStringList& arguments, QString* message);
// Writes "<program>: <message>" to standard error and gives the exit status for a bad
// argument, 2.
int RefuseArguments(const char* program, const QString& message);
