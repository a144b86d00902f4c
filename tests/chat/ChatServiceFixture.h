#pragma once

#include "actions/RurezAction.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "chat/UsageCounter.h"
#include "core/Uuid.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memory/MemoryStore.h"

#include "support/FakeClock.h"
#include "support/FakeMemoryToolExecutor.h"
#include "support/FakeModelServer.h"
#include "support/FakeScreenCapturer.h"
#include "support/LogCapture.h"
#include "support/RecordingChatEnvironment.h"
#include "support/TempDataDir.h"

#include "../llm/LLMPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace wobblefen::test {

using Activity = std::pair<bool, bool>;
constexpr Activity kBusy{true, false};
constexpr Activity kDone{false, true};
constexpr Activity kIdle{false, false};

// A chat service with the real streaming client against fake model servers (main and vision), in
// a recording environment.
class ChatServiceFixture : public ::testing::Test {
protected:
    static LLMConfiguration direct(const FakeModelServer& server, const QString& model) {
        return LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                                .baseURL = server.baseURL(),
                                .modelID = model,
                                .apiKey = QStringLiteral("sk-test"),
                                .includeStreamUsage = true};
    }

    // With `historyOnDisk`, the history is kept in chat.json in a data folder of the test's own.
    explicit ChatServiceFixture(bool historyOnDisk = false)
        : history(historyOnDisk ? std::optional<QString>(dataDir.path()) : std::nullopt) {
        environment.mainModelConfig =
            MainModelConfig{QStringLiteral("deepinfra"), QStringLiteral("https://x.test/v1"),
                            QStringLiteral("main-model"), 700};
        environment.excluded = QSet<QString>{QStringLiteral("org.keepassxc.KeePassXC")};
        makeService();
    }

    void makeService() {
        service = std::make_unique<ChatService>(history, memory, &usage, clock);
        reconfigure();
        service->setOnActivityChange([this](bool busy, bool done) { activity << Activity{busy, done}; });
        QObject::connect(service.get(), &ChatService::streamingPreviewChanged, service.get(),
                         [this] { previews << service->streamingPreview(); });
    }

    // Gives the environment the test's answers again after a test changed the provider, capturer,
    // executor or settings, and configures the service with it.
    void reconfigure() {
        environment.mainModel = mainProvider;
        environment.visionModel = visionProvider;
        environment.screenCapturer = capturer;
        environment.executor = executor;
        environment.session = sessionID;
        environment.settings.actionConfirmations = confirmations;
        environment.settings.memoryEnabled = memoryEnabled;
        service->configure(environment);
    }

    // Runs the event loop until the running request has ended with its last callback.
    bool waitForIdle(int timeoutMs = 8000) {
        return QTest::qWaitFor(
            [this] { return !service->isBusy() && !activity.isEmpty() && !activity.last().first; },
            timeoutMs);
    }

    // Submits and waits for the request to end.
    void submitAndWait(const QString& text, bool withScreenshot = false) {
        service->submit(text, withScreenshot);
        ASSERT_TRUE(waitForIdle()) << "the request did not end";
    }

    static QJsonArray messagesOf(const RecordedRequest& request) {
        return request.json()[QStringLiteral("messages")].toArray();
    }
    static QString systemOf(const RecordedRequest& request) {
        return messagesOf(request).first()[QStringLiteral("content")].toString();
    }
    static QString textOf(const QJsonValue& message) {
        const QJsonValue content = message[QStringLiteral("content")];
        if (content.isString())
            return content.toString();
        QString text;
        for (const QJsonValue& part : content.toArray())
            text += part[QStringLiteral("text")].toString();
        return text;
    }
    static bool hasImage(const QJsonValue& message) {
        for (const QJsonValue& part : message[QStringLiteral("content")].toArray()) {
            if (part[QStringLiteral("type")] == QStringLiteral("image_url"))
                return true;
        }
        return false;
    }

    FakeClock clock{at("2026-03-10T09:00:00Z")};
    LogCapture log;
    FakeModelServer server;
    FakeModelServer visionServer;
    QNetworkAccessManager network;
    std::shared_ptr<LLMProvider> mainProvider =
        std::make_shared<OpenAICompatibleProvider>(direct(server, QStringLiteral("main-model")), &network);
    std::shared_ptr<LLMProvider> visionProvider;
    std::shared_ptr<FakeScreenCapturer> capturer;
    std::shared_ptr<FakeMemoryToolExecutor> executor;
    std::optional<QUuid> sessionID = newUuid();
    QMap<QString, bool> confirmations;
    bool memoryEnabled = true;
    RecordingChatEnvironment environment;
    int& visionProviderCalls = environment.visionProviderCalls;

    TempDataDir dataDir;
    ChatHistoryStore history;
    MemoryStore memory{std::nullopt, clock};
    UsageCounter usage{std::nullopt};
    std::unique_ptr<ChatService> service;

    QList<QList<RurezAction>>& delivered = environment.appliedActions;
    int& turnsCompleted = environment.completedTurns;
    int& permissionRequests = environment.permissionRequests;
    QList<Activity> activity;
    QStringList previews;
};

} // namespace wobblefen::test
