#pragma once

#include "actions/RurezAction.h"
#include "core/Async.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace wobblefen {

class ChatService;
struct RetryJournal;

// Runs one ChatTurn for a request of `service` and gives what its run() gives: the service starts
// its turns through this alone, so that it needs none of the turn's workings.
QCoro::Task<std::optional<QList<RurezAction>>> runChatTurn(ChatService& service, QString text,
                                                           bool withScreenshot, bool recordUserMessage,
                                                           std::shared_ptr<RetryJournal> journal,
                                                           CancelToken cancel);

} // namespace wobblefen
