#include "llm/LLMStreamEvent.h"

#include <QStringList>

namespace wobblefen {

QString ReplyEnd::describe() const {
    QStringList held;
    if (finishReason)
        held << QStringLiteral("a finish reason");
    if (done)
        held << QStringLiteral("[DONE]");
    if (fullLength)
        held << QStringLiteral("its whole Content-Length");
    return held.isEmpty() ? QStringLiteral("nothing") : held.join(QStringLiteral(", "));
}

} // namespace wobblefen
