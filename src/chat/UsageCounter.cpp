#include "chat/UsageCounter.h"

#include <QDir>
#include <QJsonObject>

namespace wobblefen {

namespace {

// The fields and their keys, in declaration order.
constexpr std::pair<const char*, qint64 UsageCounter::Snapshot::*> kFields[] = {
    {"mainPromptTokens", &UsageCounter::Snapshot::mainPromptTokens},
    {"mainCompletionTokens", &UsageCounter::Snapshot::mainCompletionTokens},
    {"librarianPromptTokens", &UsageCounter::Snapshot::librarianPromptTokens},
    {"librarianCompletionTokens", &UsageCounter::Snapshot::librarianCompletionTokens},
    {"visionPromptTokens", &UsageCounter::Snapshot::visionPromptTokens},
    {"visionCompletionTokens", &UsageCounter::Snapshot::visionCompletionTokens},
    {"chatCalls", &UsageCounter::Snapshot::chatCalls},
    {"librarianCalls", &UsageCounter::Snapshot::librarianCalls},
    {"visionCalls", &UsageCounter::Snapshot::visionCalls},
    {"interventions", &UsageCounter::Snapshot::interventions},
};

} // namespace

UsageCounter::Snapshot UsageCounter::Snapshot::fromJson(const QJsonValue& value) {
    const JsonReader reader(value, QStringLiteral("UsageCounter.Snapshot"));
    Snapshot snapshot;
    for (const auto& [key, field] : kFields)
        snapshot.*field = reader.integer64(QString::fromLatin1(key), 0);
    return snapshot;
}

QJsonValue UsageCounter::Snapshot::toJson() const {
    QJsonObject object;
    for (const auto& [key, field] : kFields)
        JsonWrite::put(object, QString::fromLatin1(key), this->*field);
    return object;
}

UsageCounter::UsageCounter(std::optional<QString> directory) {
    if (!directory)
        return;
    m_store.emplace(QDir(*directory).filePath(QString::fromLatin1(kFileName)));
    m_snapshot = m_store->load<Snapshot>().value_or(Snapshot());
}

void UsageCounter::addMainUsage(qint64 prompt, qint64 completion) {
    m_snapshot.mainPromptTokens += prompt;
    m_snapshot.mainCompletionTokens += completion;
    ++m_snapshot.chatCalls;
    save();
}

void UsageCounter::addLibrarianUsage(qint64 prompt, qint64 completion) {
    m_snapshot.librarianPromptTokens += prompt;
    m_snapshot.librarianCompletionTokens += completion;
    ++m_snapshot.librarianCalls;
    save();
}

void UsageCounter::addVisionUsage(qint64 prompt, qint64 completion) {
    m_snapshot.visionPromptTokens += prompt;
    m_snapshot.visionCompletionTokens += completion;
    ++m_snapshot.visionCalls;
    save();
}

void UsageCounter::addIntervention() {
    ++m_snapshot.interventions;
    save();
}

void UsageCounter::save() {
    if (!m_store)
        return;
    // The counters are informational: a failed write is dropped without a word, and the next
    // one carries the totals.
    try {
        m_store->save(m_snapshot);
    } catch (const Error&) {
    }
}

} // namespace wobblefen
