#include "chat/ChatService.h"

#include "llm/RurezTools.h"

#include <algorithm>
#include <array>

namespace wobblefen {

QList<LLMToolDefinition> ChatService::buildToolList(bool retrieval, bool includeScreenCapture,
                                                    bool includeAccountabilityTools, bool includeMemoryTools,
                                                    const QSet<QString>& expanded) {
    if (!retrieval)
        return RurezTools::actionTools();
    QList<LLMToolDefinition> tools =
        RurezTools::retrievalTools(includeScreenCapture, includeAccountabilityTools);
    QStringList loaded(expanded.begin(), expanded.end());
    loaded.sort();
    for (const QString& name : loaded) {
        if (const std::optional<LLMToolDefinition> tool = RurezTools::deferredTool(name))
            tools << *tool;
    }
    if (!includeMemoryTools) {
        tools.removeIf(
            [](const LLMToolDefinition& tool) { return tool.name.startsWith(QLatin1String("memory_")); });
    }
    tools << RurezTools::actionTools();
    return tools;
}

bool ChatService::claimsActionWithoutCalling(const QString& text) {
    static const std::array<QLatin1String, 9> kPhrases{
        QLatin1String("proposed"),
        QLatin1String("confirm it in the app"),
        QLatin1String("confirm in the banner"),
        QLatin1String("confirm it in settings"),
        QLatin1String("queued for your confirmation"),
        QLatin1String("waiting for your confirmation"),
        QLatin1String("pending your confirmation"),
        QLatin1String("i've queued"),
        QLatin1String("it's queued"),
    };
    const QString lower = text.toLower();
    return std::any_of(kPhrases.begin(), kPhrases.end(),
                       [&lower](QLatin1String phrase) { return lower.contains(phrase); });
}

} // namespace wobblefen
