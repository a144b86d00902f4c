#pragma once

#include "chat/ChatService.h"
#include "chat/SituationSnapshot.h"
#include "llm/LLMMessage.h"
#include "llm/LLMToolDefinition.h"
#include "platform/CapturedScreenshot.h"
#include "records/VovSettings.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace wobblefen {

// The working values of one chat turn, shared by its steps and dropped when it ends.
struct ChatService::Turn {
    RunContext context;

    // What the system prompt is built from.
    QString memoryText;
    SituationSnapshot snapshot = ChatCollaborators::defaultSituation();
    // The user's message carries an image.
    bool hasImage = false;
    // The executor or the capturer exists: retrieval tools are offered.
    bool toolsAvailable = false;
    // The screen-capture tool took a screenshot: the prompt says so and drops its tool section.
    bool screenshotPrompt = false;
    // Native tool instructions; off for the rest of the turn once its lane rejects native tools.
    bool nativeTools = true;

    QMap<QString, bool> confirmations;
    VovSettings settings;
    bool memoryEnabled = true;
    qint64 tokenLimit = 0;

    // Sent whole with every request; the system prompt first.
    QList<LLMMessage> messages;
    QList<LLMToolDefinition> initialTools;

    // The screenshot the screen-capture tool took in this turn; at most one.
    std::optional<CapturedScreenshot> toolScreenshot;
    // Deferred tools loaded through describe_tool in native rounds.
    QSet<QString> expanded;
};

} // namespace wobblefen
