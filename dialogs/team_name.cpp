#include "dialogs/team_name.h"

#include <QByteArray>
#include <cstring>

namespace zebbo {

QString TeamNameText(const char (&teamName)[kTeamNameSize]) {
    return QString::fromUtf8(teamName,
                             static_cast<qsizetype>(strnlen(teamName, kTeamNameSize - 1)));
}

void StoreTeamName(const QString& text, char (&teamName)[kTeamNameSize]) {
    QByteArray bytes = text.toUtf8();
    qsizetype length = std::min<qsizetype>(bytes.size(), kTeamNameSize - 1);
    // Step back over continuation bytes so that no character is cut in half.
    if (length < bytes.size()) {
        while (length > 0 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) --length;
    }
    std::memset(teamName, 0, kTeamNameSize);
    std::memcpy(teamName, bytes.constData(), static_cast<std::size_t>(length));
}

QValidator::State TeamNameValidator::validate(QString& input, int& /*pos*/) const {
    // config.txt ends a name at its first double quote: a name cannot hold one.
    if (input.contains(u'"')) return Invalid;
    return input.toUtf8().size() <= kTeamNameSize - 1 ? Acceptable : Invalid;
}

}  // namespace zebbo
