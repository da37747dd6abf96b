// One line on standard error, named after the running program ("zebborank-sim: ..."), for
// what goes wrong while the windows are up (a press log that cannot be written, no sound).
#pragma once

#include <QString>

namespace zebbo {

void ReportOnStandardError(const QString& message);

}  // namespace zebbo
