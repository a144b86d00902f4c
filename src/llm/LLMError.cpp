#include "llm/LLMError.h"

#include "core/Text.h"

namespace wobblefen {

namespace {
constexpr int kShownBodyCharacters = 300;
}

QString LLMError::description() const {
    switch (m_kind) {
    case Kind::notConfigured:
        return QStringLiteral("Model not configured: ") + m_message;
    case Kind::http:
        // Status 0: an error sent inside a successful stream without a status of its own.
        if (m_status == 0)
            return QStringLiteral("API error: ") + Text::graphemePrefix(m_body, kShownBodyCharacters);
        return QStringLiteral("API error %1: ").arg(m_status) +
               Text::graphemePrefix(m_body, kShownBodyCharacters);
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response: ") + m_message;
    }
    return QString();
}

} // namespace wobblefen
