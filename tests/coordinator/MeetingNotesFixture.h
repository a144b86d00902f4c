#pragma once

#include "LanesFixture.h"
#include "notes/NoteTakerState.h"
#include "support/FakeWindowStreaming.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonObject>

#include <cmath>

namespace wobblefen::test {

// The real coordinator recording from a scripted window stream, its notes backend the loopback
// server named by the deployment configuration.
class MeetingNotesControlTest : public LanesTest {
protected:
    void SetUp() override {
        // No managed model lanes: only the notes go to the backend.
        writeMarket(notes.url().toString(), QString(), QString(), QString());
        streaming->windows = QList{
            FakeWindowStreaming::window(9, QStringLiteral("zoom"), 1280, 720, QStringLiteral("Weekly sync"))};
        coordinator = make();
    }

    std::unique_ptr<VovCoordinator> make() {
        Environment environment;
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"),
                           marketDir.file(QStringLiteral("market.json")));
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.frontmost = frontmost;
        dependencies.permissions = permissions;
        dependencies.environment = std::move(environment);
        dependencies.windowStreaming = streaming;
        return std::make_unique<VovCoordinator>(dir.path(), dependencies);
    }

    // `seconds` of a quiet tone in one-second buffers, as the capture thread hands them over.
    void playAudio(int seconds) {
        for (int s = 0; s < seconds; ++s) {
            QByteArray data(16000 * 4, Qt::Uninitialized);
            auto* samples = reinterpret_cast<float*>(data.data());
            for (int i = 0; i < 16000; ++i)
                samples[i] = 0.2f * float(std::sin(2 * M_PI * 440 * i / 16000.0));
            streaming->playAudio(AudioSampleBuffer{16000, 1, AudioSampleBuffer::SampleFormat::float32, data});
        }
    }
    static ScriptedResponse reply(const QString& text, int delayMs = 0) {
        ScriptedResponse response =
            ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("text"), text}});
        response.headerDelayMs = delayMs;
        return response;
    }
    // A few seconds recorded and answered: one chunk, then the merge after `mergeDelayMs`.
    void recordAndAnswer(int mergeDelayMs = 0) {
        clock->advance(5);
        playAudio(5);
        notes.enqueue(reply(QStringLiteral(R"({"topics":[{"timestamp":"00:01","text":"Hello"}]})")));
        notes.enqueue(reply(QStringLiteral(R"({"notes":"## Intro\n- Hello"})"), mergeDelayMs));
    }
    NoteTakerState::Kind shown() const { return coordinator->notesProgress().state.kind; }

    LoopbackHttpServer notes;
    std::shared_ptr<FakeWindowStreaming> streaming = std::make_shared<FakeWindowStreaming>();
    std::unique_ptr<VovCoordinator> coordinator;
};

} // namespace wobblefen::test
