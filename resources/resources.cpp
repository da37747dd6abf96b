#include "resources/resources.h"

#include <QFile>

// Q_INIT_RESOURCE declares a function in the global namespace, so it is called from here.
static void InitZebboResources() {
    Q_INIT_RESOURCE(resources);
}

namespace zebbo {

void InitResources() {
    InitZebboResources();
}

QString HelpText() {
    QFile file(QStringLiteral(":/help/help.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    // Every line of the file ends with a line end; the last one would show as an extra,
    // empty line in a text box.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

}  // namespace zebbo
