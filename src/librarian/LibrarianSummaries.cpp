#include "librarian/LibrarianService.h"

#include "core/Json.h"
#include "core/Log.h"
#include "librarian/LibrarianJob.h"
#include "librarian/LibrarianSchemas.h"
#include "llm/Prompts.h"
#include "memory/MemoryText.h"

#include <QPointer>

#include <algorithm>
#include <set>

namespace wobblefen {

namespace {

const LibrarianJob kCloseoutJob{QStringLiteral("daily_closeout"), &LibrarianSchemas::dailyCloseout, 2,
                                QStringLiteral("closeout")};
const LibrarianJob kWeeklyJob{QStringLiteral("weekly_rollup"), &LibrarianSchemas::weeklyRollup, 2,
                              QStringLiteral("weekly rollup")};

constexpr qsizetype kFallbackHighlights = 8;

QString observationLine(const DatedObservation& observation) {
    return QStringLiteral("[") + isoDateText(observation.occurredAt) + QStringLiteral("] ") +
           observation.summary;
}

QString observationsText(const QList<DatedObservation>& observations) {
    QStringList lines;
    lines.reserve(observations.size());
    for (const DatedObservation& observation : observations)
        lines << observationLine(observation);
    return lines.join(u'\n');
}

QString dailiesText(const QList<PeriodSummary>& dailies) {
    QStringList blocks;
    blocks.reserve(dailies.size());
    for (const PeriodSummary& daily : dailies) {
        QString block = QStringLiteral("## ") + isoDateText(daily.startDate) + u'\n' + daily.summary;
        if (!daily.chronologicalHighlights.isEmpty())
            block +=
                QStringLiteral("\nhighlights: ") + daily.chronologicalHighlights.join(QStringLiteral(" | "));
        if (!daily.unresolvedIntent.isEmpty())
            block += QStringLiteral("\nunresolved: ") + daily.unresolvedIntent.join(QStringLiteral(" | "));
        blocks << block;
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// The decoded form of a closeout answer; an intent item must carry its text.
struct CloseoutAnswer {
    struct Item {
        QString text;
        std::optional<QString> kind;
    };
    std::optional<QString> dailySummary;
    QStringList chronologicalHighlights;
    QList<Item> unfinishedIntent;

    static CloseoutAnswer fromJson(const QJsonValue& value) {
        const JsonReader r(value, QStringLiteral("CloseoutResult"));
        return {r.optString(QStringLiteral("dailySummary")),
                r.stringList(QStringLiteral("chronologicalHighlights"), {}),
                r.list<Item>(
                    QStringLiteral("unfinishedIntent"),
                    [](const QJsonValue& item) {
                        const JsonReader i(item, QStringLiteral("IntentItem"));
                        return Item{i.string(QStringLiteral("text")), i.optString(QStringLiteral("kind"))};
                    },
                    QList<Item>())};
    }
};

} // namespace

QCoro::Task<DailyCloseout> LibrarianService::closeDailySession(DailySession session,
                                                               QList<ChatMessage> window,
                                                               QList<DatedObservation> observations,
                                                               QString activitySummary,
                                                               QStringList previousIntent) {
    QPointer<LibrarianService> self(this);
    const DailyCloseout fallback = deterministicCloseout(window, observations);
    try {
        const std::optional<Lane> lane = co_await this->lane();
        if (!self || !lane)
            co_return fallback;
        const QString prompt =
            Prompts::dailyCloseout(session.dayKey, windowText(window), observationsText(observations),
                                   activitySummary, previousIntent);
        const std::optional<LLMCompletion> completion =
            co_await request(lane->provider, lane->config, prompt, &kCloseoutJob);
        if (!self || !completion)
            co_return fallback;
        succeed();
        co_return parseCloseout(completion->text, fallback);
    } catch (...) {
        if (self)
            fail(kCloseoutJob, describeException(std::current_exception()));
    }
    co_return fallback;
}

QCoro::Task<WeeklyRollupResult> LibrarianService::weeklyRollup(QList<PeriodSummary> dailies) {
    QPointer<LibrarianService> self(this);
    const WeeklyRollupResult fallback = deterministicWeekly(dailies);
    try {
        const std::optional<Lane> lane = co_await this->lane();
        if (!self || !lane)
            co_return fallback;
        const std::optional<LLMCompletion> completion = co_await request(
            lane->provider, lane->config, Prompts::weeklyRollup(dailiesText(dailies)), &kWeeklyJob);
        if (!self || !completion)
            co_return fallback;
        succeed();
        co_return parseWeeklyRollup(completion->text, fallback);
    } catch (...) {
        if (self)
            fail(kWeeklyJob, describeException(std::current_exception()));
    }
    co_return fallback;
}

DailyCloseout LibrarianService::parseCloseout(const QString& text, const DailyCloseout& fallback) {
    const std::optional<QString> object = extractJSONObject(text);
    if (!object)
        return fallback;
    CloseoutAnswer answer;
    try {
        answer = CloseoutAnswer::fromJson(decodeJsonDocument(object->toUtf8()));
    } catch (const Error&) {
        return fallback;
    }
    if (!answer.dailySummary || answer.dailySummary->isEmpty())
        return fallback;

    DailyCloseout out{*answer.dailySummary, answer.chronologicalHighlights, {}};
    for (const CloseoutAnswer::Item& item : answer.unfinishedIntent) {
        const QString itemText = MemoryText::trimmed(item.text);
        if (itemText.isEmpty())
            continue;
        const std::optional<IntentKind> kind =
            item.kind ? enumFromName<IntentKind>(*item.kind) : std::nullopt;
        out.unfinishedIntent << CloseoutIntentItem{itemText, kind.value_or(IntentKind::task)};
    }
    return out;
}

WeeklyRollupResult LibrarianService::parseWeeklyRollup(const QString& text,
                                                       const WeeklyRollupResult& fallback) {
    const std::optional<QString> object = extractJSONObject(text);
    if (!object)
        return fallback;
    try {
        const JsonReader r(decodeJsonDocument(object->toUtf8()), QStringLiteral("WeeklyResult"));
        const std::optional<QString> summary = r.optString(QStringLiteral("summary"));
        if (!summary || summary->isEmpty())
            return fallback;
        return {*summary, r.stringList(QStringLiteral("chronologicalHighlights"), {}),
                r.stringList(QStringLiteral("unresolvedIntent"), {})};
    } catch (const Error&) {
        return fallback;
    }
}

DailyCloseout LibrarianService::deterministicCloseout(const QList<ChatMessage>& window,
                                                      const QList<DatedObservation>& observations) {
    const auto turns = std::count_if(window.begin(), window.end(), [](const ChatMessage& message) {
        return message.role == ChatMessage::Role::user || message.role == ChatMessage::Role::assistant;
    });
    QString summary = QString::number(turns) + QStringLiteral(" chat turns, ") +
                      QString::number(observations.size()) + QStringLiteral(" observations recorded.");
    if (!observations.isEmpty())
        summary += QStringLiteral(" First noted: ") + observations.first().summary;

    DailyCloseout out{summary, {}, {}};
    for (qsizetype i = std::max<qsizetype>(0, observations.size() - kFallbackHighlights);
         i < observations.size(); ++i)
        out.highlights << observationLine(observations[i]);
    return out;
}

WeeklyRollupResult LibrarianService::deterministicWeekly(const QList<PeriodSummary>& dailies) {
    QStringList lines;
    WeeklyRollupResult out;
    std::set<QString> unresolved;
    for (const PeriodSummary& daily : dailies) {
        lines << QStringLiteral("[") + isoDateText(daily.startDate) + QStringLiteral("] ") + daily.summary;
        out.highlights << daily.chronologicalHighlights;
        unresolved.insert(daily.unresolvedIntent.begin(), daily.unresolvedIntent.end());
    }
    out.summary = lines.join(u'\n');
    out.unresolvedIntent = QStringList(unresolved.begin(), unresolved.end());
    return out;
}

} // namespace wobblefen
