#pragma once

#include "chat/UsageCounter.h"
#include "core/Async.h"
#include "librarian/LibrarianService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/JSONFileStore.h"

#include "support/FakeClock.h"
#include "support/FakeModelServer.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace wobblefen::test {

// A fixed, readable id: 00000000-0000-4000-8000-<n>.
inline QUuid noteID(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

inline MemoryNote memoryNote(int n, const QString& text,
                             MemorySource source = MemorySource::librarianSynthesis,
                             const char* seen = "2026-03-01T10:00:00Z") {
    MemoryNote note;
    note.id = noteID(n);
    note.text = text;
    note.source = source;
    note.createdAt = at(seen);
    note.lastObservedAt = at(seen);
    return note;
}

// The librarian over a temp data folder with every store, the real streaming client against a
// fake model server, and the collaborators the coordinator installs.
class LibrarianFixture : public ::testing::Test {
protected:
    static constexpr qint64 kPromptTokens = 300;
    static constexpr qint64 kCompletionTokens = 40;

    // Writes memory.json with these notes and patterns, then builds the store and the service.
    void open(const QList<MemoryNote>& notes = {}, const QList<PatternNote>& patterns = {},
              std::optional<qint64> cleanupBaseline = std::nullopt) {
        MemoryStoreData data;
        data.notes = notes;
        data.patterns = patterns;
        data.lastCleanupTokenCount = cleanupBaseline;
        JSONFileStore(dir.file(QStringLiteral("memory.json"))).save(data);
        service.reset();
        memory = std::make_unique<MemoryStore>(dir.path(), clock);
        service = std::make_unique<LibrarianService>(*memory, clock);
        service->configure(collaborators());
    }

    LibrarianCollaborators collaborators() {
        LibrarianCollaborators c;
        c.providerProvider = [this] {
            ++providerRequests;
            return readyTask(provider);
        };
        c.configProvider = [] { return readyTask(LibrarianCollaborators::defaultConfig()); };
        c.observations = &observations;
        c.reference = &reference;
        c.usage = &usage;
        c.observationLinkHook = [this](QUuid id) {
            linked << id;
            return readyTask();
        };
        return c;
    }

    // The model's next answer, streamed with a usage report.
    void answer(const QString& text) {
        server.replyStream(SseTranscript().text(text).usage(kPromptTokens, kCompletionTokens).done());
    }
    void answer(const QJsonObject& object) {
        answer(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    QJsonObject lastBody() const { return server.lastBody(); }
    static QString promptOf(const QJsonObject& body) {
        return body[QStringLiteral("messages")][0][QStringLiteral("content")].toString();
    }

    // The first stored note with this text, or an empty note.
    MemoryNote stored(const QString& text) const {
        for (const MemoryNote& note : memory->allNotes(true)) {
            if (note.text == text)
                return note;
        }
        return {};
    }

    LibrarianExtractionResult extract(QList<ChatMessage> window = {}) {
        return runTask(service->extractAfterTurn(std::move(window), QStringLiteral("At the desk"),
                                                 {QStringLiteral("people")}, {}));
    }

    FakeClock clock{at("2026-03-10T09:00:00Z")};
    LogCapture log;
    TempDataDir dir;
    FakeModelServer server;
    QNetworkAccessManager network;
    std::shared_ptr<LLMProvider> provider = std::make_shared<OpenAICompatibleProvider>(
        LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                         .baseURL = server.baseURL(),
                         .modelID = QStringLiteral("librarian-model"),
                         .apiKey = QStringLiteral("sk-test"),
                         .includeStreamUsage = true},
        &network);
    int providerRequests = 0;
    QList<QUuid> linked;
    ObservationStore observations{dir.path()};
    ReferenceMemoryStore reference{dir.path()};
    UsageCounter usage{dir.path()};
    std::unique_ptr<MemoryStore> memory;
    std::unique_ptr<LibrarianService> service;
};

} // namespace wobblefen::test
