#include "integrations/SchoolResponse.h"

#include "core/Json.h"

#include <QStringDecoder>

namespace wobblefen::SchoolResponse {

QString text(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(body);
    if (decoder.hasError())
        return QString();
    return decoded;
}

QJsonValue parse(const QByteArray& body) {
    return decodeJsonDocument(body);
}

} // namespace wobblefen::SchoolResponse
