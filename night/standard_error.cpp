/*
 * Prints a message to standard error as one line, prefixed with the executable's file name or,
 * without an application object, a fixed name.
 */
#include "night/standard_error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace zebbo {

void ReportOnStandardError(const QString& message) {
    const QString program = QCoreApplication::instance()
                                ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                : QStringLiteral("zebborank");
    // The temporary byte arrays live until the whole call ends, so both pointers stay valid.
    std::fprintf(stderr, "%s: %s\n", program.toLocal8Bit().constData(),
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace zebbo
