#include "librarian/LibrarianService.h"

#include "core/Clock.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "librarian/LibrarianJob.h"
#include "librarian/LibrarianSchemas.h"
#include "llm/LLMError.h"
#include "llm/Prompts.h"
#include "memory/MemoryStore.h"
#include "memory/MemoryText.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace wobblefen {

namespace {

const LibrarianJob kExtractionJob{QStringLiteral("librarian_extraction"),
                                  &LibrarianSchemas::extraction,
                                  1,
                                  QStringLiteral("extraction"),
                                  std::nullopt,
                                  QStringLiteral("librarian")};
// Whatever the answer says, what a meeting taught comes from the meeting.
const LibrarianJob kMeetingNotesJob{QStringLiteral("meeting_notes_extraction"),
                                    &LibrarianSchemas::extraction,
                                    1,
                                    QStringLiteral("meeting-notes ingestion"),
                                    MemorySource::meetingNotes,
                                    QStringLiteral("meetingNotes")};

// The members of one list of the answer, each decoded on its own: a bad element, or a list that
// is not a list, is counted and left out.
template <typename Decode>
void eachElement(const QJsonObject& answer, const QString& key, int& skipped, Decode decode) {
    const QJsonValue list = answer.value(key);
    if (list.isUndefined() || list.isNull())
        return;
    if (!list.isArray()) {
        ++skipped;
        return;
    }
    for (const QJsonValue& element : list.toArray()) {
        try {
            decode(element);
        } catch (const Error&) {
            ++skipped;
        }
    }
}

template <typename E> E caseOr(const std::optional<QString>& raw, E fallback) {
    if (!raw)
        return fallback;
    return enumFromName<E>(*raw).value_or(fallback);
}

} // namespace

QCoro::Task<LibrarianExtractionResult> LibrarianService::extractAfterTurn(QList<ChatMessage> window,
                                                                          QString situation,
                                                                          QStringList referencePaths,
                                                                          QSet<AssistantRole> roles) {
    return guarded(runExtractAfterTurn(std::move(window), std::move(situation), std::move(referencePaths),
                                       std::move(roles)),
                   &kExtractionJob);
}

QCoro::Task<LibrarianExtractionResult> LibrarianService::ingestMeetingNotes(MeetingRecord record) {
    return guarded(runIngestMeetingNotes(std::move(record)), &kMeetingNotesJob);
}

QCoro::Task<LibrarianExtractionResult> LibrarianService::guarded(QCoro::Task<LibrarianExtractionResult> job,
                                                                 const LibrarianJob* description) {
    QPointer<LibrarianService> self(this);
    try {
        co_return co_await std::move(job);
    } catch (...) {
        if (self)
            fail(*description, describeException(std::current_exception()));
    }
    co_return LibrarianExtractionResult();
}

LibrarianService::ExistingMemory LibrarianService::existingMemory() const {
    ExistingMemory existing{m_memory.residentMemory(MemoryStore::kHardCapTokens), false};
    existing.belowSoftThreshold = MemoryStore::estimateTokens(existing.text) < MemoryStore::kSoftTargetTokens;
    return existing;
}

QCoro::Task<LibrarianExtractionResult> LibrarianService::runExtractAfterTurn(QList<ChatMessage> window,
                                                                             QString situation,
                                                                             QStringList referencePaths,
                                                                             QSet<AssistantRole> roles) {
    QPointer<LibrarianService> self(this);
    // The window was read from the chat as it was then: a wipe from here on makes it stale.
    const quint64 generation = wipeGeneration();
    const std::optional<Lane> lane = co_await this->lane();
    if (!self || !lane)
        co_return LibrarianExtractionResult();

    const ExistingMemory existing = existingMemory();
    const QString prompt = Prompts::extraction(windowText(window), situation, existing.text,
                                               existing.belowSoftThreshold, referencePaths, roles);
    co_return co_await extract(lane->provider, lane->config, prompt, &kExtractionJob, generation);
}

QCoro::Task<LibrarianExtractionResult> LibrarianService::runIngestMeetingNotes(MeetingRecord record) {
    const QString notes = MemoryText::trimmed(record.finalNotes.value_or(QString()));
    if (notes.isEmpty())
        co_return LibrarianExtractionResult();

    QPointer<LibrarianService> self(this);
    const quint64 generation = wipeGeneration();
    const std::optional<Lane> lane = co_await this->lane();
    if (!self || !lane)
        co_return LibrarianExtractionResult();

    const ExistingMemory existing = existingMemory();
    QStringList referencePaths;
    if (m_collaborators.reference) {
        for (const TOCEntry& entry : m_collaborators.reference->tableOfContents().entries)
            referencePaths << entry.path;
    }
    const QString prompt = Prompts::meetingNotesExtraction(notes, meetingLabel(record), existing.text,
                                                           existing.belowSoftThreshold, referencePaths);
    co_return co_await extract(lane->provider, lane->config, prompt, &kMeetingNotesJob, generation);
}

QCoro::Task<LibrarianExtractionResult> LibrarianService::extract(std::shared_ptr<LLMProvider> provider,
                                                                 LibrarianModelConfig config, QString prompt,
                                                                 const LibrarianJob* job,
                                                                 quint64 generation) {
    QPointer<LibrarianService> self(this);
    const std::optional<LLMCompletion> completion = co_await request(provider, config, prompt, job);
    if (!self || !completion || wipedSince(generation, job->words))
        co_return LibrarianExtractionResult();

    const std::optional<ParsedExtraction> parsed = parseExtraction(completion->text);
    if (!parsed) {
        // Nothing was read, so the caller may offer the same material again.
        fail(*job, LLMError::invalidResponse(QStringLiteral("the answer holds no readable JSON object"))
                       .description());
        co_return LibrarianExtractionResult();
    }
    if (parsed->skipped > 0)
        rurezLog(QStringLiteral("librarian %1 skipped %2 malformed answer items")
                     .arg(job->words)
                     .arg(parsed->skipped));

    LibrarianExtractionResult result = co_await store(*parsed, job);
    if (!self)
        co_return result;
    succeed();
    result.succeeded = true;
    co_return result;
}

QCoro::Task<LibrarianExtractionResult> LibrarianService::store(ParsedExtraction parsed,
                                                               const LibrarianJob* job) {
    QPointer<LibrarianService> self(this);
    LibrarianExtractionResult result;
    const QDateTime now = m_clock.now();

    for (const ParsedNote& note : parsed.notes) {
        const std::optional<AddNoteResult> added =
            m_memory.addNote(note.text, note.category, note.kind, job->noteSource.value_or(note.source),
                             note.confidence, note.isTemporary, expiryAfter(now, note.expiresInHours), now);
        if (added && added->kind == AddNoteResult::Kind::added)
            ++result.notesAdded;
    }

    for (const ParsedObservation& parsedObservation : parsed.observations) {
        ObservationStore* observations = m_collaborators.observations;
        if (!observations)
            break;
        DatedObservation observation;
        observation.id = newUuid();
        observation.occurredAt = now;
        observation.recordedAt = now;
        observation.summary = parsedObservation.summary;
        observation.observedFacts = parsedObservation.observedFacts;
        observation.inference = parsedObservation.inference;
        observation.uncertainty = parsedObservation.uncertainty;
        observation.source = parsedObservation.source;
        observation.tags = parsedObservation.tags;
        observations->add(observation);
        ++result.observationsAdded;
        co_await m_collaborators.observationLinkHook(observation.id);
        if (!self)
            co_return result;
    }

    if (ReferenceMemoryStore* reference = m_collaborators.reference) {
        for (const ParsedReferenceItem& parsedItem : parsed.referenceItems) {
            ReferenceItem item;
            item.id = newUuid();
            item.path = parsedItem.path;
            item.title = parsedItem.title;
            item.summary = parsedItem.summary;
            item.details = parsedItem.details;
            item.source = job->referenceSource;
            item.createdAt = now;
            item.updatedAt = now;
            if (reference->upsertItem(item))
                ++result.referenceItemsAdded;
        }
        for (const ParsedSection& section : parsed.proposedSections) {
            if (reference->proposeSection(section.path, section.title, section.summary))
                ++result.sectionsProposed;
        }
    }
    co_return result;
}

std::optional<LibrarianService::ParsedExtraction> LibrarianService::parseExtraction(const QString& text) {
    const std::optional<QString> object = extractJSONObject(text);
    if (!object)
        return std::nullopt;
    QJsonValue root;
    try {
        root = decodeJsonDocument(object->toUtf8());
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!root.isObject())
        return std::nullopt;
    const QJsonObject answer = root.toObject();
    ParsedExtraction parsed;

    eachElement(answer, QStringLiteral("notes"), parsed.skipped, [&](const QJsonValue& element) {
        const JsonReader r(element, QStringLiteral("notes"));
        ParsedNote note;
        note.text = MemoryText::trimmed(r.string(QStringLiteral("text")));
        note.category = caseOr(r.optString(QStringLiteral("category")), MemoryCategory::misc);
        note.kind = caseOr(r.optString(QStringLiteral("kind")), MemoryKind::fact);
        note.source = caseOr(r.optString(QStringLiteral("source")), MemorySource::librarianSynthesis);
        note.confidence = r.optNumber(QStringLiteral("confidence"));
        note.isTemporary = r.optBoolean(QStringLiteral("isTemporary")).value_or(false);
        note.expiresInHours = r.optNumber(QStringLiteral("expiresInHours")).value_or(0);
        if (!note.text.isEmpty())
            parsed.notes << note;
    });

    eachElement(answer, QStringLiteral("observations"), parsed.skipped, [&](const QJsonValue& element) {
        const JsonReader r(element, QStringLiteral("observations"));
        ParsedObservation observation;
        observation.summary = MemoryText::trimmed(r.string(QStringLiteral("summary")));
        observation.observedFacts = r.stringList(QStringLiteral("observedFacts"), {});
        observation.inference = r.optString(QStringLiteral("inference"));
        observation.uncertainty = r.optString(QStringLiteral("uncertainty"));
        observation.source =
            caseOr(r.optString(QStringLiteral("source")), ObservationSource::librarianSynthesis);
        observation.tags = r.stringList(QStringLiteral("tags"), {});
        if (!observation.summary.isEmpty())
            parsed.observations << observation;
    });

    eachElement(answer, QStringLiteral("referenceItems"), parsed.skipped, [&](const QJsonValue& element) {
        const JsonReader r(element, QStringLiteral("referenceItems"));
        // In braces: read in order, so the first missing key is the one reported.
        ParsedReferenceItem item{r.string(QStringLiteral("path")),
                                 r.string(QStringLiteral("title")),
                                 r.string(QStringLiteral("summary")),
                                 {}};
        if (r.has(QStringLiteral("details")))
            item.details = JSONValue::fromJson(r.objectValue(QStringLiteral("details"))).toObject();
        if (!item.path.isEmpty() && !item.title.isEmpty())
            parsed.referenceItems << item;
    });

    eachElement(answer, QStringLiteral("proposedSections"), parsed.skipped, [&](const QJsonValue& element) {
        const JsonReader r(element, QStringLiteral("proposedSections"));
        const ParsedSection section{r.string(QStringLiteral("path")), r.string(QStringLiteral("title")),
                                    r.optString(QStringLiteral("summary")).value_or(QString())};
        if (!section.path.isEmpty() && !section.title.isEmpty())
            parsed.proposedSections << section;
    });
    return parsed;
}

} // namespace wobblefen
