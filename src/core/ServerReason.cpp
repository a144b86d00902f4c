#include "core/ServerReason.h"

#include "core/Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace wobblefen {

QString serverReason(const QByteArray& body, int maxCharacters) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonValue reason = document.object().value(QLatin1StringView("reason"));
        if (reason.isString() && !reason.toString().isEmpty())
            return Text::graphemePrefix(reason.toString(), maxCharacters);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    if (utf8.hasError())
        return QString();
    return Text::graphemePrefix(text, maxCharacters);
}

} // namespace wobblefen
