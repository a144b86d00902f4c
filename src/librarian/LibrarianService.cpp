#include "librarian/LibrarianService.h"

#include "chat/UsageCounter.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "core/Log.h"
#include "librarian/LibrarianJob.h"
#include "llm/LLMError.h"
#include "records/SettingsStore.h"

#include <QPointer>

namespace wobblefen {

LibrarianModelConfig LibrarianCollaborators::defaultConfig() {
    return {SettingsStore::kDefaultEndpoint, SettingsStore::kDefaultLibrarianModelID,
            SettingsStore::kLibrarianTemperature, SettingsStore::kLibrarianMaxOutputTokens};
}

LibrarianService::LibrarianService(MemoryStore& memory, const Clock& clock,
                                   LibrarianCollaborators collaborators, QObject* parent)
    : QObject(parent), m_memory(memory), m_clock(clock), m_collaborators(std::move(collaborators)) {}

void LibrarianService::configure(LibrarianCollaborators collaborators) {
    m_collaborators = std::move(collaborators);
}

void LibrarianService::setWipeGeneration(WipeGenerationSource source) {
    if (!source)
        source = [] { return quint64(0); };
    m_wipeGeneration = std::move(source);
}

bool LibrarianService::wipedSince(quint64 generation, const QString& jobWords) const {
    if (m_wipeGeneration() == generation)
        return false;
    rurezLog(QStringLiteral("librarian ") + jobWords +
             QStringLiteral(" set aside: memory was deleted during the request"));
    return true;
}

QCoro::Task<std::optional<LibrarianService::Lane>> LibrarianService::lane() {
    QPointer<LibrarianService> self(this);
    const std::shared_ptr<LLMProvider> provider = co_await m_collaborators.providerProvider();
    if (!self || !provider)
        co_return std::nullopt;
    const LibrarianModelConfig config = co_await m_collaborators.configProvider();
    if (!self)
        co_return std::nullopt;
    Lane lane{provider, config};
    co_return lane;
}

QCoro::Task<std::optional<LLMCompletion>> LibrarianService::request(std::shared_ptr<LLMProvider> provider,
                                                                    LibrarianModelConfig config,
                                                                    QString prompt, const LibrarianJob* job) {
    QPointer<LibrarianService> self(this);
    const QList<LLMMessage> messages{LLMMessage{LLMMessage::Role::user, prompt}};
    const qint64 maxTokens = qint64(config.maxOutputTokens) * job->tokenFactor;

    std::optional<LLMCompletion> completion;
    std::exception_ptr failure;
    std::optional<int> rejectedStatus;
    try {
        completion = co_await provider->completeWithUsage(
            messages, maxTokens, config.temperature,
            LLMResponseFormat::jsonSchema(job->schemaName, job->schema()));
    } catch (const LLMError& error) {
        if (error.kind() == LLMError::Kind::http && error.status() >= 400 && error.status() <= 499)
            rejectedStatus = error.status();
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;

    // Some endpoints know no JSON schemas: plain JSON mode is the one fallback.
    if (rejectedStatus) {
        rurezLog(QStringLiteral("librarian: json_schema rejected (HTTP %1); retrying with json_object")
                     .arg(*rejectedStatus));
        try {
            completion = co_await provider->completeWithUsage(messages, maxTokens, config.temperature,
                                                              LLMResponseFormat::jsonObject());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
    }

    if (failure) {
        fail(*job, describeException(failure));
        co_return std::nullopt;
    }
    recordUsage(*completion);
    co_return completion;
}

void LibrarianService::recordUsage(const LLMCompletion& completion) {
    if (m_collaborators.usage)
        m_collaborators.usage->addLibrarianUsage(completion.promptTokens, completion.completionTokens);
}

void LibrarianService::fail(const LibrarianJob& job, const QString& description) {
    m_lastError = description;
    rurezLog(QStringLiteral("librarian ") + job.words + QStringLiteral(" failed"), description);
}

void LibrarianService::succeed() {
    m_lastRunAt = m_clock.now();
    m_lastError.reset();
}

std::optional<QString> LibrarianService::extractJSONObject(const QString& text) {
    const qsizetype start = text.indexOf(u'{');
    if (start < 0)
        return std::nullopt;
    // Braces inside strings are text, not structure: a note that mentions "}" must not cut the
    // object short. Only ASCII marks matter here, so code units serve (a UTF-16 surrogate never
    // equals one).
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (--depth == 0)
                return text.mid(start, i - start + 1);
        }
    }
    return std::nullopt;
}

QString LibrarianService::windowText(const QList<ChatMessage>& window) {
    QStringList lines;
    lines.reserve(window.size());
    for (const ChatMessage& message : window)
        lines << QStringLiteral("[") + isoDateText(message.timestamp) + QStringLiteral("] ") +
                     enumName(message.role) + QStringLiteral(": ") + message.text;
    return lines.join(u'\n');
}

QString LibrarianService::meetingLabel(const MeetingRecord& record) {
    return record.vovName + QStringLiteral(", ") + QString::number(record.durationSeconds / 60) +
           QStringLiteral(" min");
}

std::optional<QDateTime> LibrarianService::expiryAfter(const QDateTime& now, double hours) {
    if (!(hours > 0))
        return std::nullopt;
    // A time past year 9999 cannot be written back readably and would cost the whole memory file.
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    const double seconds = hours * 3600;
    if (seconds > double(now.secsTo(latest)))
        return std::nullopt;
    return now.addSecs(qint64(seconds));
}

} // namespace wobblefen
