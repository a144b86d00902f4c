#pragma once

#include "chat/SituationSnapshot.h"
#include "llm/MemoryToolExecuting.h"
#include "llm/LLMProvider.h"
#include "platform/ScreenCapturing.h"
#include "records/MainModelConfig.h"
#include "records/VovSettings.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

// A task that is already done with `value`.
template <typename T> QCoro::Task<T> readyTask(T value) {
    co_return value;
}
inline QCoro::Task<void> readyTask() {
    co_return;
}

// A callback that holds `owner` weakly: while it lives, `call(*owner)` answers; once it is gone,
// `whenGone`. `call` returns the task (a member coroutine or a plain function that returns one).
template <typename T, typename Owner, typename Call>
std::function<QCoro::Task<T>()> weakly(Owner* owner, Call call, T whenGone) {
    return [guard = QPointer<Owner>(owner), call, whenGone]() -> QCoro::Task<T> {
        if (!guard)
            return readyTask<T>(whenGone);
        return std::invoke(call, *guard);
    };
}

// What the chat service asks of the rest of the app, each as a callback the coordinator installs
// (holding itself weakly). The defaults answer as if nothing were configured.
struct ChatCollaborators {
    using ProviderSource = std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()>;

    // The main lane's provider; none when the main model is not configured.
    ProviderSource mainProvider = [] { return readyTask<std::shared_ptr<LLMProvider>>(nullptr); };
    // The vision lane's provider; none when there is no vision model.
    ProviderSource visionProvider = [] { return readyTask<std::shared_ptr<LLMProvider>>(nullptr); };
    // The main model's settings; the turn takes its output-token limit from them.
    std::function<QCoro::Task<MainModelConfig>()> mainConfig = [] { return readyTask(defaultMainConfig()); };
    // The situation of the moment, built afresh for each turn.
    std::function<QCoro::Task<SituationSnapshot>()> situationProvider = [] {
        return readyTask(defaultSituation());
    };
    // The screenshot source; without one no screenshot tool is offered and screenshots fail.
    std::shared_ptr<ScreenCapturing> capturer;
    // Bundle identifiers of applications that must never be captured.
    std::function<QCoro::Task<QSet<QString>>()> excludedBundleIDs = [] { return readyTask(QSet<QString>()); };
    // Runs the memory and app-data tools; none when the owner is gone.
    std::function<std::shared_ptr<MemoryToolExecuting>()> toolExecutor = [] {
        return std::shared_ptr<MemoryToolExecuting>();
    };
    // The active daily session's id, stamped on the turn's messages.
    std::function<QCoro::Task<std::optional<QUuid>>()> sessionIDProvider = [] {
        return readyTask(std::optional<QUuid>());
    };
    // Per action class, whether the user wants to be asked first.
    std::function<QCoro::Task<QMap<QString, bool>>()> actionConfirmations = [] {
        return readyTask(QMap<QString, bool>());
    };
    // Whether memory is on.
    std::function<QCoro::Task<bool>()> memoryEnabled = [] { return readyTask(true); };
    // The live settings, against which a settings change the model asks for is checked before the
    // model is told how it went.
    std::function<QCoro::Task<VovSettings>()> settings = [] { return readyTask(VovSettings()); };

    // Provider "deepinfra" at the default endpoint, no model, 1024 output tokens.
    static MainModelConfig defaultMainConfig();
    // Open-ended mode, the accountability partner, the classic persona, empty texts.
    static SituationSnapshot defaultSituation();
};

} // namespace wobblefen
