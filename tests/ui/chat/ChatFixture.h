#pragma once

#include "../kit/KitTestHelpers.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "llm/OpenAICompatibleProvider.h"
#include "records/KeychainHelper.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/FakeModelServer.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "support/RecordingChatEnvironment.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen::test {

// An 80-character link with no place to break, a title that stretches a card.
inline QString longLink() {
    QString link = QStringLiteral("https://tickets.example.org/spring-concert/seat-map?row=");
    while (link.size() < 80)
        link += QChar(char16_t(u'0' + link.size() % 10));
    return link;
}

// The coordinator's own answers as the chat environment, with the test's model for its main lane.
class CoordinatorWithModel final : public RecordingChatEnvironment {
public:
    explicit CoordinatorWithModel(VovCoordinator& coordinator) : m_coordinator(coordinator) {}

    QCoro::Task<VovSettings> currentSettings() override { return m_coordinator.currentSettings(); }
    QCoro::Task<void> applyActions(QList<RurezAction> actions) override {
        return m_coordinator.applyActions(std::move(actions));
    }

private:
    VovCoordinator& m_coordinator;
};

// A coordinator over a temp data folder whose chat talks to a fake model server, and a window root
// to put the chat widgets in.
class ChatWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
        dependencies.calendar = calendar;
        coordinator = std::make_unique<VovCoordinator>(dir.path(), dependencies);
        const LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                             .baseURL = server.baseURL(),
                                             .modelID = QStringLiteral("test-model"),
                                             .apiKey = QStringLiteral("sk-test")};
        environment = std::make_unique<CoordinatorWithModel>(*coordinator);
        environment->mainModel = std::make_shared<OpenAICompatibleProvider>(configuration, &network);
        coordinator->chat().configure(*environment);
    }

    ChatService& chat() { return coordinator->chat(); }

    // Waits for the running turn to end.
    void waitForTurn() {
        ChatService& c = chat();
        ASSERT_TRUE(QTest::qWaitFor([&c] { return !c.isBusy(); }, 8000)) << "the turn did not end";
    }

    QStringList chatTexts() {
        QStringList texts;
        for (const ChatMessage& m : chat().messages())
            texts << m.text;
        return texts;
    }

    // Saves `widget` as <name>-<light|dark>.png when WOBBLEFEN_SCREENSHOT_DIR is set.
    static void saveShot(QWidget& widget, const QString& name, Appearance appearance) {
        const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        render(widget).save(
            folder + u'/' + name +
            (appearance == Appearance::Dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
    }

    TempDataDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(at("2025-03-07T09:30:00Z"));
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeCalendarProvider> calendar = std::make_shared<FakeCalendarProvider>();
    FakeModelServer server;
    QNetworkAccessManager network;
    std::unique_ptr<VovCoordinator> coordinator;
    std::unique_ptr<CoordinatorWithModel> environment;
};

} // namespace wobblefen::test
