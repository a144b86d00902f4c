#pragma once

#include "actions/RurezAction.h"
#include "chat/ChatEnvironment.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace wobblefen::test {

// A chat environment that gives the answers a test sets and records what the chat engine hands it.
// Unset answers are the unconfigured ones.
class RecordingChatEnvironment : public ChatEnvironment {
public:
    // ---- answers ----
    std::shared_ptr<LLMProvider> mainModel;
    std::shared_ptr<LLMProvider> visionModel;
    MainModelConfig mainModelConfig = defaultMainConfig();
    SituationSnapshot situationNow = defaultSituation();
    VovSettings settings;
    std::optional<QUuid> session;
    std::shared_ptr<ScreenCapturing> screenCapturer;
    QSet<QString> excluded;
    std::shared_ptr<MemoryToolExecuting> executor;

    // ---- what was asked and handed over ----
    int visionProviderCalls = 0;
    QList<QList<RurezAction>> appliedActions;
    int completedTurns = 0;
    int permissionRequests = 0;

    QCoro::Task<std::shared_ptr<LLMProvider>> mainProvider() override { co_return copy(mainModel); }
    QCoro::Task<std::shared_ptr<LLMProvider>> visionProvider() override {
        ++visionProviderCalls;
        co_return copy(visionModel);
    }
    QCoro::Task<MainModelConfig> mainConfig() override { co_return copy(mainModelConfig); }
    QCoro::Task<SituationSnapshot> situation() override { co_return copy(situationNow); }
    QCoro::Task<VovSettings> currentSettings() override { co_return copy(settings); }
    QCoro::Task<std::optional<QUuid>> sessionID() override { co_return copy(session); }
    std::shared_ptr<ScreenCapturing> capturer() override { return screenCapturer; }
    QCoro::Task<QSet<QString>> excludedBundleIDs() override { co_return copy(excluded); }
    std::shared_ptr<MemoryToolExecuting> toolExecutor() override { return executor; }

    QCoro::Task<void> applyActions(QList<RurezAction> actions) override {
        appliedActions << actions;
        co_return;
    }
    QCoro::Task<void> turnCompleted() override {
        ++completedTurns;
        co_return;
    }
    QCoro::Task<void> requestScreenPermission() override {
        ++permissionRequests;
        co_return;
    }

private:
    // QCoro moves what a coroutine returns, so an answer is copied rather than handed out.
    template <typename T> static T copy(const T& value) { return value; }
};

} // namespace wobblefen::test
