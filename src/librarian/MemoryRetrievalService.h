#pragma once

#include "core/Error.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/ExpandedPeriod.h"
#include "memory/MemoryTableOfContents.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSearchResult.h"
#include "memory/ReferenceSection.h"
#include "records/MemoryNote.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <optional>

namespace wobblefen {

// The only failures of the memory reads: what was asked for is not there.
class MemoryRetrievalError final : public Error {
public:
    enum class Kind { sectionNotFound, periodNotFound, noActiveSession };

    // The path exactly as it was asked for.
    static MemoryRetrievalError sectionNotFound(QString path) {
        return {Kind::sectionNotFound, std::move(path)};
    }
    // The summary id's canonical text.
    static MemoryRetrievalError periodNotFound(QString id) { return {Kind::periodNotFound, std::move(id)}; }
    static MemoryRetrievalError noActiveSession() { return {Kind::noActiveSession, QString()}; }

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    QString description() const override;

    friend bool operator==(const MemoryRetrievalError& a, const MemoryRetrievalError& b) {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    MemoryRetrievalError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    QString m_payload;
};

// The model's read-only lookups in memory while it composes a reply. Every read may throw
// MemoryRetrievalError and nothing else.
class MemoryRetrievalService {
public:
    virtual ~MemoryRetrievalService() = default;

    virtual QCoro::Task<MemoryTableOfContents> getTableOfContents() = 0;
    virtual QCoro::Task<ReferenceSection> readReferenceSection(QString path) = 0;
    virtual QCoro::Task<QList<ReferenceSearchResult>> searchReference(QString query,
                                                                      std::optional<QStringList> paths) = 0;
    virtual QCoro::Task<QList<PeriodSummary>> listPeriodSummaries(std::optional<QDateTime> from,
                                                                  std::optional<QDateTime> to) = 0;
    virtual QCoro::Task<ExpandedPeriod> expandPeriod(QUuid id) = 0;
    virtual QCoro::Task<QList<DatedObservation>> searchObservations(std::optional<QString> query,
                                                                    std::optional<QDateTime> from,
                                                                    std::optional<QDateTime> to,
                                                                    QStringList tags, int limit) = 0;
    virtual QCoro::Task<DailySession> getDailySession() = 0;
    virtual QCoro::Task<QString> getActiveContext() = 0;
    virtual QCoro::Task<QList<MemoryNote>> listActiveGoals() = 0;
};

} // namespace wobblefen
