#include "llm/NetworkError.h"

namespace wobblefen {

NetworkError NetworkError::fromReply(const QNetworkReply& reply) {
    return NetworkError(reply.error(), reply.errorString());
}

// A reply the service broke off before its end: what came of it is not the reply, and asking again
// may bring it whole.
NetworkError NetworkError::replyCut() {
    return NetworkError(QNetworkReply::RemoteHostClosedError,
                        QStringLiteral("The reply was cut off before it ended. Retry to ask for it again."));
}

} // namespace wobblefen
