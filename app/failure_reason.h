// Why the connection test failed, as the failure box's details say it: the reason the port
// layer found, the port and the device file behind it, in the configured language. The
// box's own text stays as it always was; the details are for whoever sets up the hardware.
#pragma once

#include <string>

#include "bus/one_wire.h"

namespace zebbo {

// The details text for a failed connection test of COM<port>; devicePath is the device file
// behind it ("" when there is none, as on the simulated controller). Language 0 is Dutch,
// every other value English. "" for ConnectionFailure::None.
std::string ConnectionFailureDetails(ConnectionFailure failure, int port,
                                     const std::string& devicePath, int language);

}  // namespace zebbo
