#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

namespace wobblefen {

struct MemoryNote;

// One remembered behaviour pattern, promoted from several notes.
struct PatternNote {
    QUuid id;
    QString text;
    qint64 evidenceCount = 0;
    QDateTime firstObservedAt;
    QDateTime lastObservedAt;
    QList<QUuid> sourceNoteIDs;
    double confidence = 0;

    // The confidence of a pattern the model promotes without giving one.
    static constexpr double kDefaultConfidence = 0.6;

    bool operator==(const PatternNote&) const = default;

    // A new pattern (fresh id) drawn from non-empty `evidence`: the observations of its notes
    // counted, first and last seen spanning them all.
    static PatternNote fromEvidence(QString text, const QList<MemoryNote>& evidence,
                                    QList<QUuid> sourceNoteIDs, double confidence);

    // Strict: every key is required and none may be null.
    static PatternNote fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
