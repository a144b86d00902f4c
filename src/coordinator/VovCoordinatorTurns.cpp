// End-of-turn bookkeeping: the day's turn count, the librarian's extraction every 14 turns and its
// memory cleanup. The extraction marker and the turn counter are kept in a small file so a restart
// does not extract the whole history again.
#include "coordinator/VovCoordinator.h"

#include "chat/ChatHistoryStore.h"
#include "coordinator/UserCommands.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "librarian/LibrarianService.h"
#include "memory/DailySessionStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/JSONFileStore.h"
#include "records/SettingsStore.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace wobblefen {

namespace {

// The librarian extracts memory after every this many chat turns.
constexpr int kExtractionIntervalTurns = 14;
// The file that keeps the end-of-turn bookkeeping across restarts.
const QString kTurnBookkeepingFile = QStringLiteral("extraction.json");

const QString kTurnsKey = QStringLiteral("turnsSinceExtraction");
const QString kMarkerKey = QStringLiteral("lastExtractedMessageID");

std::optional<QUuid> newestMessageID(const QList<ChatMessage>& history) {
    if (history.isEmpty())
        return std::nullopt;
    return history.last().id;
}

} // namespace

QCoro::Task<void> VovCoordinator::afterChatTurn() {
    QPointer<VovCoordinator> self(this);
    m_services.sessions->recordTurn(m_clock->now());
    QCoro::Task<void> memeReaction = reactWithMemeIfAppropriate(); // runs alongside, awaited below
    if (m_services.settings->settings().memoryEnabled) {
        ++m_turnsSinceExtraction;
        saveTurnBookkeeping();
        if (m_turnsSinceExtraction >= kExtractionIntervalTurns) {
            co_await extractPendingTurns();
            if (!self)
                co_return;
        }
        co_await m_services.librarian->cleanupIfNeeded();
        if (!self)
            co_return;
    } else {
        // What is said while memory is off is never extracted later.
        skipExtraction();
    }
    co_await std::move(memeReaction);
    if (!self)
        co_return;
    refresh();
}

QCoro::Task<void> VovCoordinator::extractPendingTurns() {
    if (!m_services.settings->settings().memoryEnabled) {
        skipExtraction();
        co_return;
    }
    // Another call is sending the window already; its turns are counted again from now.
    if (m_turnsSinceExtraction < 1 || m_extractionInFlight)
        co_return;
    const QList<ChatMessage> history = m_services.history->messages();
    m_turnsSinceExtraction = 0;
    saveTurnBookkeeping();

    qsizetype start = 0;
    if (m_lastExtractedMessageID) {
        for (qsizetype i = history.size() - 1; i >= 0; --i) {
            if (history[i].id == *m_lastExtractedMessageID) {
                start = i + 1;
                break;
            }
        }
    }
    const QList<ChatMessage> window = history.mid(start);
    const std::optional<QUuid> windowEnd = newestMessageID(history);
    if (window.isEmpty()) {
        if (m_lastExtractedMessageID != windowEnd) {
            m_lastExtractedMessageID = windowEnd;
            saveTurnBookkeeping();
        }
        co_return;
    }

    QPointer<VovCoordinator> self(this);
    const std::optional<QUuid> markerAtStart = m_lastExtractedMessageID;
    const quint64 generation = m_commands->wipeGeneration();
    m_extractionInFlight = true;
    const SituationSnapshot situation = co_await buildSituation();
    if (!self)
        co_return;
    // The window was read before the wait: after a wipe it holds deleted chat.
    if (m_services.librarian->wipedSince(generation, QStringLiteral("extraction"))) {
        m_extractionInFlight = false;
        co_return;
    }
    QStringList paths;
    for (const TOCEntry& entry : m_services.reference->tableOfContents().entries)
        paths.append(entry.path);
    const LibrarianExtractionResult result =
        co_await m_services.librarian->extractAfterTurn(window, situation.summary, paths, situation.roles);
    if (!self)
        co_return;
    m_extractionInFlight = false;
    // Only a window the librarian read is done with; a failed or skipped one is offered again. A
    // marker moved meanwhile (memory switched off) stays where it was put.
    if (result.succeeded && m_lastExtractedMessageID == markerAtStart) {
        m_lastExtractedMessageID = windowEnd;
        saveTurnBookkeeping();
    }
}

void VovCoordinator::skipExtraction() {
    const std::optional<QUuid> newest = newestMessageID(m_services.history->messages());
    if (m_turnsSinceExtraction == 0 && m_lastExtractedMessageID == newest)
        return;
    m_turnsSinceExtraction = 0;
    m_lastExtractedMessageID = newest;
    saveTurnBookkeeping();
}

void VovCoordinator::loadTurnBookkeeping() {
    const JSONFileStore file(QDir(m_dataDirectory).filePath(kTurnBookkeepingFile), *m_clock);
    const auto bytes = file.readBytes();
    if (!bytes)
        return;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    m_turnsSinceExtraction = qMax(0, object.value(kTurnsKey).toInt());
    const QUuid marker(object.value(kMarkerKey).toString());
    if (!marker.isNull())
        m_lastExtractedMessageID = marker;
}

void VovCoordinator::saveTurnBookkeeping() const {
    QJsonObject object{{kTurnsKey, m_turnsSinceExtraction}};
    object.insert(kMarkerKey, m_lastExtractedMessageID ? QJsonValue(uuidText(*m_lastExtractedMessageID))
                                                       : QJsonValue(QJsonValue::Null));
    try {
        JSONFileStore(QDir(m_dataDirectory).filePath(kTurnBookkeepingFile), *m_clock)
            .writeBytes(QJsonDocument(object).toJson(QJsonDocument::Compact));
    } catch (const Error& e) {
        rurezLog(QStringLiteral("failed to persist extraction marker"), e.description());
    }
}

} // namespace wobblefen
