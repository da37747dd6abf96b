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

namespace {

// One language's help, without the line end after its last line: one more would show as an
// extra, empty line in a text box.
QString HelpFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

}  // namespace

QString HelpText(std::int32_t language) {
    const QString dutch = HelpFile(QStringLiteral(":/help/nl.txt"));
    const QString english = HelpFile(QStringLiteral(":/help/en.txt"));
    if (dutch.isEmpty() || english.isEmpty()) return {};
    const QString between = QStringLiteral("\n\n\n");
    return language == 0 ? dutch + between + english : english + between + dutch;
}

}  // namespace zebbo
