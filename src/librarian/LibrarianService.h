#pragma once

#include "core/JSONValue.h"
#include "librarian/DailyCloseout.h"
#include "librarian/LibrarianExtractionResult.h"
#include "librarian/WeeklyRollupResult.h"
#include "llm/LLMCompletion.h"
#include "llm/LLMProvider.h"
#include "meetings/MeetingRecord.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/PeriodSummary.h"
#include "records/AssistantRole.h"
#include "records/ChatMessage.h"
#include "records/LibrarianModelConfig.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class Clock;
class MemoryStore;
class ObservationStore;
class ReferenceMemoryStore;
class UsageCounter;
struct LibrarianJob;

// What the librarian asks of the rest of the app. The defaults answer as if nothing were
// configured: no provider, so every job ends at once without a trace.
struct LibrarianCollaborators {
    using ProviderSource = std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()>;
    using ConfigSource = std::function<QCoro::Task<LibrarianModelConfig>()>;
    using ObservationHook = std::function<QCoro::Task<void>(QUuid)>;

    // The librarian lane's model client, asked anew at the start of every job.
    ProviderSource providerProvider = []() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
        co_return std::shared_ptr<LLMProvider>();
    };
    // Temperature and output-token limit, asked anew after the provider.
    ConfigSource configProvider = []() -> QCoro::Task<LibrarianModelConfig> { co_return defaultConfig(); };
    // Where observations, reference items and proposed sections go; none: they are dropped.
    // Stores and counter must outlive the service.
    ObservationStore* observations = nullptr;
    ReferenceMemoryStore* reference = nullptr;
    // Token accounting of the librarian lane; none: nothing is counted.
    UsageCounter* usage = nullptr;
    // Told the id of every observation the librarian adds.
    ObservationHook observationLinkHook = [](QUuid) -> QCoro::Task<void> { co_return; };

    // The default endpoint and librarian model, temperature 0.2, 1200 output tokens.
    static LibrarianModelConfig defaultConfig();
};

// The memory librarian: turns chat windows, meeting notes and the note store itself into
// structured memory by asking the librarian model for JSON that follows a fixed schema, and
// stores what the answer holds. Lives on the GUI thread. Jobs never throw: a failure sets
// `lastError`, writes one log line and ends in the job's empty result.
// One class over several files, each a part with no header of its own that includes only this one:
// LibrarianService.cpp (the requests to the model), LibrarianExtraction.cpp (chat windows and
// meeting notes), LibrarianSummaries.cpp (closed days and weekly rollups) and
// LibrarianCleanup.cpp (the memory cleanup).
class LibrarianService final : public QObject {
    Q_OBJECT
public:
    // ---- a read extraction answer ----
    struct ParsedNote {
        QString text; // trimmed, never empty
        MemoryCategory category = MemoryCategory::misc;
        MemoryKind kind = MemoryKind::fact;
        MemorySource source = MemorySource::librarianSynthesis;
        std::optional<double> confidence;
        bool isTemporary = false;
        double expiresInHours = 0;
        bool operator==(const ParsedNote&) const = default;
    };
    struct ParsedObservation {
        QString summary; // trimmed, never empty
        QStringList observedFacts;
        std::optional<QString> inference;
        std::optional<QString> uncertainty;
        ObservationSource source = ObservationSource::librarianSynthesis;
        QStringList tags;
        bool operator==(const ParsedObservation&) const = default;
    };
    struct ParsedReferenceItem {
        QString path;
        QString title;
        QString summary;
        JSONValue::Object details;
        bool operator==(const ParsedReferenceItem&) const = default;
    };
    struct ParsedSection {
        QString path;
        QString title;
        QString summary;
        bool operator==(const ParsedSection&) const = default;
    };
    struct ParsedExtraction {
        QList<ParsedNote> notes;
        QList<ParsedObservation> observations;
        QList<ParsedReferenceItem> referenceItems;
        QList<ParsedSection> proposedSections;
        // Elements (or whole lists) left out because they did not decode.
        int skipped = 0;
        bool operator==(const ParsedExtraction&) const = default;
    };
    // What a cleanup answer makes of the notes and patterns that were sent.
    struct CleanupResult {
        QList<MemoryNote> notes;
        QList<PatternNote> patterns;
        bool operator==(const CleanupResult&) const = default;
    };

    // `memory` and `clock` must outlive the service.
    LibrarianService(MemoryStore& memory, const Clock& clock, LibrarianCollaborators collaborators = {},
                     QObject* parent = nullptr);

    // Replaces every collaborator at once; a job already past asking keeps what it was given.
    void configure(LibrarianCollaborators collaborators);

    // The count of memory wipes so far. A job that read memory or chat under one count and finds
    // another when its answer arrives stores nothing, so deleted memory does not come back. Unset:
    // always 0.
    using WipeGenerationSource = std::function<quint64()>;
    void setWipeGeneration(WipeGenerationSource source);
    // Whether memory was wiped since `generation`; logs that the job's answer is set aside.
    bool wipedSince(quint64 generation, const QString& jobWords) const;
    quint64 wipeGeneration() const { return m_wipeGeneration(); }

    // ---- status, written only by the jobs ----
    // When a job last got an answer it could use.
    const std::optional<QDateTime>& lastRunAt() const { return m_lastRunAt; }
    // When a cleanup was last installed.
    const std::optional<QDateTime>& lastCleanupAt() const { return m_lastCleanupAt; }
    // The last failure; cleared by the next success.
    const std::optional<QString>& lastError() const { return m_lastError; }

    // ---- jobs ----
    // Files what a window of chat (oldest first) says about the user.
    QCoro::Task<LibrarianExtractionResult> extractAfterTurn(QList<ChatMessage> window, QString situation,
                                                            QStringList referencePaths,
                                                            QSet<AssistantRole> roles);
    // Files what a finished meeting's final notes say; a meeting without notes is no job.
    QCoro::Task<LibrarianExtractionResult> ingestMeetingNotes(MeetingRecord record);
    // Has the model tidy the active notes when the resident memory has grown under pressure.
    QCoro::Task<void> cleanupIfNeeded();
    // Summarises a closed day; without a usable answer, a summary built from the day itself.
    QCoro::Task<DailyCloseout> closeDailySession(DailySession session, QList<ChatMessage> window,
                                                 QList<DatedObservation> observations,
                                                 QString activitySummary, QStringList previousIntent);
    // Folds daily summaries (in order) into one week; without a usable answer, their plain sum.
    QCoro::Task<WeeklyRollupResult> weeklyRollup(QList<PeriodSummary> dailies);

    // ---- reading answers ----
    // The first balanced JSON object of a reply, braces inside JSON strings not counted.
    static std::optional<QString> extractJSONObject(const QString& text);
    // The answer's usable elements, a malformed one left out; nothing when the reply holds no JSON
    // object that decodes.
    static std::optional<ParsedExtraction> parseExtraction(const QString& text);
    // The notes and patterns to install: kept notes keep their identity, new notes are made at
    // `now`, patterns are added only on evidence spanning more than one day of `zone`. An answer
    // that does not decode gives back what was sent.
    static CleanupResult parseCleanup(const QString& text, const QList<MemoryNote>& existingNotes,
                                      const QList<PatternNote>& existingPatterns, const QDateTime& now,
                                      const QTimeZone& zone);

    // A closeout answer, or `fallback` whole when it holds no usable day summary.
    static DailyCloseout parseCloseout(const QString& text, const DailyCloseout& fallback);
    // A roll-up answer, or `fallback` whole when it holds no usable week summary.
    static WeeklyRollupResult parseWeeklyRollup(const QString& text, const WeeklyRollupResult& fallback);
    static DailyCloseout deterministicCloseout(const QList<ChatMessage>& window,
                                               const QList<DatedObservation>& observations);
    static WeeklyRollupResult deterministicWeekly(const QList<PeriodSummary>& dailies);

    // One line per message: "[<UTC time>] <role>: <text>".
    static QString windowText(const QList<ChatMessage>& window);
    // "<app>, <whole minutes> min".
    static QString meetingLabel(const MeetingRecord& record);
    // `now` plus the hours when they are more than 0; none when they are not, or when the time
    // would lie beyond what the data files can hold.
    static std::optional<QDateTime> expiryAfter(const QDateTime& now, double hours);

private:
    struct Lane {
        std::shared_ptr<LLMProvider> provider;
        LibrarianModelConfig config;
    };

    // The resident memory an extraction is told about, and whether it is still small.
    struct ExistingMemory {
        QString text;
        bool belowSoftThreshold = false;
    };

    // The librarian lane's provider and settings; nothing without a provider or once the service
    // is gone.
    QCoro::Task<std::optional<Lane>> lane();
    ExistingMemory existingMemory() const;
    QCoro::Task<LibrarianExtractionResult> runExtractAfterTurn(QList<ChatMessage> window, QString situation,
                                                               QStringList referencePaths,
                                                               QSet<AssistantRole> roles);
    QCoro::Task<LibrarianExtractionResult> runIngestMeetingNotes(MeetingRecord record);
    // The job's result, or its empty result after recording what it threw.
    QCoro::Task<LibrarianExtractionResult> guarded(QCoro::Task<LibrarianExtractionResult> job,
                                                   const LibrarianJob* description);
    // Sends the prompt with the job's schema (one json_object retry after a 4xx) and counts the
    // usage; nothing after a failure, which it has recorded.
    QCoro::Task<std::optional<LLMCompletion>> request(std::shared_ptr<LLMProvider> provider,
                                                      LibrarianModelConfig config, QString prompt,
                                                      const LibrarianJob* job);
    // Reads an extraction answer and stores what it holds.
    QCoro::Task<LibrarianExtractionResult> extract(std::shared_ptr<LLMProvider> provider,
                                                   LibrarianModelConfig config, QString prompt,
                                                   const LibrarianJob* job, quint64 generation);
    QCoro::Task<LibrarianExtractionResult> store(ParsedExtraction parsed, const LibrarianJob* job);
    QCoro::Task<void> runCleanup();
    // Installs a cleanup answer on the store as it is now; false when it was set aside.
    bool installCleanup(const CleanupResult& result, const QList<MemoryNote>& sentNotes,
                        const QList<PatternNote>& sentPatterns, const QDateTime& now);

    void recordUsage(const LLMCompletion& completion);
    void fail(const LibrarianJob& job, const QString& description);
    void succeed();

    MemoryStore& m_memory;
    const Clock& m_clock;
    LibrarianCollaborators m_collaborators;
    WipeGenerationSource m_wipeGeneration = [] { return quint64(0); };

    std::optional<QDateTime> m_lastRunAt;
    std::optional<QDateTime> m_lastCleanupAt;
    std::optional<QString> m_lastError;
    // A cleanup waits for the model; a second one would send the same notes again.
    bool m_cleanupRunning = false;
};

} // namespace wobblefen
