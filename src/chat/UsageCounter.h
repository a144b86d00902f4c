#pragma once

#include "records/JSONFileStore.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace wobblefen {

// Running totals of model traffic per lane, kept in "usage.json". Informational only: nothing
// is limited by them, and they are never reset. Lives on the GUI thread.
class UsageCounter {
public:
    struct Snapshot {
        qint64 mainPromptTokens = 0;
        qint64 mainCompletionTokens = 0;
        qint64 librarianPromptTokens = 0;
        qint64 librarianCompletionTokens = 0;
        qint64 visionPromptTokens = 0;
        qint64 visionCompletionTokens = 0;
        qint64 chatCalls = 0;
        qint64 librarianCalls = 0;
        qint64 visionCalls = 0;
        qint64 interventions = 0;

        bool operator==(const Snapshot&) const = default;

        // Every key is optional (missing reads as 0); a key that is not an integer fails.
        static Snapshot fromJson(const QJsonValue& value);
        QJsonValue toJson() const;
    };

    static constexpr const char* kFileName = "usage.json";

    // With a folder, the totals come from its "usage.json" (all 0 when it is missing or does
    // not decode); without one they live in memory only. Nothing is written here.
    explicit UsageCounter(std::optional<QString> directory);

    const Snapshot& snapshot() const { return m_snapshot; }

    // Each add counts one call, whatever the numbers, and writes the file.
    void addMainUsage(qint64 prompt, qint64 completion);
    void addLibrarianUsage(qint64 prompt, qint64 completion);
    void addVisionUsage(qint64 prompt, qint64 completion);
    void addIntervention();

private:
    void save();

    std::optional<JSONFileStore> m_store;
    Snapshot m_snapshot;
};

} // namespace wobblefen
