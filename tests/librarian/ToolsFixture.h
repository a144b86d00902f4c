#pragma once

#include "core/IDPrefix.h"
#include "core/JSONValue.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/JSONFileStore.h"

#include "support/FakeClock.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include "../llm/LLMPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace wobblefen {

inline void PrintTo(const MemoryToolResult& result, std::ostream* out) {
    *out << "{" << result.name.toStdString() << ", " << (result.ok ? "ok" : "failed") << ", \""
         << result.text.toStdString() << "\"}";
}

} // namespace wobblefen

namespace wobblefen::test {

// A readable id whose short form is `prefix` (8 hex digits).
inline QUuid idWith(const char* prefix, int n = 0) {
    return QUuid::fromString(
        QStringLiteral("%1-0000-4000-8000-%2").arg(QLatin1String(prefix)).arg(n, 12, 10, QLatin1Char('0')));
}

inline JSONValue::Object args(const char* json) {
    return JSONValue::parse(QByteArray(json)).toObject();
}

inline MemoryNote note(const QUuid& id, const QString& text, MemoryCategory category, const char* seen,
                       MemoryStatus status = MemoryStatus::active) {
    MemoryNote m;
    m.id = id;
    m.text = text;
    m.category = category;
    m.createdAt = at(seen);
    m.lastObservedAt = at(seen);
    m.status = status;
    return m;
}

// Memory stores over a temp folder, a clock, the native retrieval over the stores and an
// executor with its placeholder providers.
class ToolsFixture : public ::testing::Test {
protected:
    explicit ToolsFixture(const QList<MemoryNote>& notes = {}) {
        MemoryStoreData data;
        data.notes = notes;
        JSONFileStore(dir.file(QStringLiteral("memory.json"))).save(data);
        memory = std::make_unique<MemoryStore>(dir.path(), clock);
        retrieval = std::make_shared<NativeMemoryRetrieval>(reference, observations, summaries, sessions,
                                                            *memory, [this] { return situation(); });
        executor = std::make_unique<MemoryToolExecutor>(retrieval, observations, *memory, clock);
    }

    QCoro::Task<QString> situation() const { co_return situationText; }

public:
    MemoryToolResult call(const QString& name, const char* json = "{}") {
        return runTask(executor->execute(MemoryToolCall{name, args(json)}));
    }
    QList<MemoryToolResult> batch(QList<MemoryToolCall> calls) {
        return runTask(executor->executeAll(std::move(calls)));
    }

protected:
    FakeClock clock{at("2026-03-10T09:00:00Z")};
    TempDataDir dir;
    QString situationText = QStringLiteral("(live context available in chat)");
    ReferenceMemoryStore reference{std::nullopt};
    ObservationStore observations{std::nullopt};
    PeriodSummaryStore summaries{std::nullopt};
    DailySessionStore sessions{std::nullopt};
    std::unique_ptr<MemoryStore> memory;
    std::shared_ptr<NativeMemoryRetrieval> retrieval;
    std::unique_ptr<MemoryToolExecutor> executor;
};

} // namespace wobblefen::test
