#include "llm/NetworkError.h"

namespace wobblefen {

NetworkError NetworkError::fromReply(const QNetworkReply& reply) {
    return NetworkError(reply.error(), reply.errorString());
}

} // namespace wobblefen
