#include "llm/NetworkError.h"

namespace wobblefen {

NetworkError NetworkError::fromReply(const QNetworkReply& reply) {
    return NetworkError(reply.error(), reply.errorString());
}

NetworkError NetworkError::replyCut() {
    return NetworkError(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
}

} // namespace wobblefen
