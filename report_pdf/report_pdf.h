// The night's report (report/night_report.h) as a PDF, drawn with Qt's own PDF writer: A4,
// black on white, the race's lines told apart by their dashes. Its own small layer over the
// report, with Qt Gui only, so that zebborank-probe (no Qt in its layers) links it for the
// report command alone.
#pragma once

#include <cstdint>
#include <string>

#include "report/night_report.h"

namespace zebbo {

// Writes the report to path in `language`; false with *error when the file cannot be made.
bool WriteNightReportPdf(const NightReport& report, std::int32_t language, const std::string& path,
                         std::string* error);

}  // namespace zebbo
