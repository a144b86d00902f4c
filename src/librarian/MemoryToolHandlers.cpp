// The dispatcher of the memory and app-data tools: what each tool name reads from its arguments,
// what it calls and the text it answers.

#include "librarian/MemoryToolExecutor.h"

#include "core/Error.h"
#include "core/IDPrefix.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace wobblefen {

namespace {

// A call the handlers cannot run as sent.
class ArgError final : public Error {
public:
    enum class Kind { missing, badDate, unknownTool };
    ArgError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    QString description() const override {
        switch (m_kind) {
        case Kind::missing:
            return QStringLiteral("missing required argument: ") + m_text;
        case Kind::badDate:
            return QStringLiteral("not an ISO-8601 date: ") + m_text;
        case Kind::unknownTool:
            return QStringLiteral("unknown tool: ") + m_text;
        }
        return m_text;
    }

private:
    Kind m_kind;
    QString m_text;
};

// Results of one search or listing the model gets at most.
constexpr int kDefaultObservationLimit = 20;
constexpr int kMaxObservationLimit = 100;
constexpr int kMaxTailLines = 1000;
constexpr int kMaxNoteLines = 20;

// ---- Arguments -------------------------------------------------------------------------------

const JSONValue* argument(const MemoryToolCall& call, const QString& key) {
    const auto found = call.args.find(key);
    return found == call.args.end() ? nullptr : &found->second;
}

std::optional<QString> optionalStringArg(const MemoryToolCall& call, const QString& key) {
    const JSONValue* value = argument(call, key);
    if (!value || !value->isString() || value->toString().isEmpty())
        return std::nullopt;
    return value->toString();
}

// Present, a string and not empty; a string of blanks counts as given.
QString stringArg(const MemoryToolCall& call, const QString& key) {
    std::optional<QString> text = optionalStringArg(call, key);
    if (!text)
        throw ArgError(ArgError::Kind::missing, key);
    return *text;
}

// Absent when the value is not a list; otherwise its strings, other elements dropped.
std::optional<QStringList> stringArrayArg(const MemoryToolCall& call, const QString& key) {
    const JSONValue* value = argument(call, key);
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList items;
    for (const JSONValue& item : value->toArray()) {
        if (item.isString())
            items << item.toString();
    }
    return items;
}

// A number sent as text counts as absent.
std::optional<double> numberArg(const MemoryToolCall& call, const QString& key) {
    const JSONValue* value = argument(call, key);
    if (!value || !value->isNumber())
        return std::nullopt;
    return value->toNumber();
}

// An internet date-time, with or without a fraction of a second, in UTC or with an offset.
std::optional<QDateTime> parseInternetDateTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const int milliseconds = m.captured(7).left(3).leftJustified(3, u'0').toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (m.captured(8).isEmpty()) {
        const int hours = number(10), minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == u'-' ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

// A decimal integer, an optional "+" before the digits.
std::optional<int> plainInteger(QStringView piece) {
    if (piece.startsWith(u'+'))
        piece = piece.mid(1);
    if (piece.isEmpty() || piece.size() > 9)
        return std::nullopt;
    for (QChar c : piece) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return piece.toInt();
}

// Year, month and day between dashes: that day's midnight in UTC.
std::optional<QDateTime> parsePlainDate(const QString& text) {
    QList<int> numbers;
    for (const QString& piece : text.split(u'-', Qt::SkipEmptyParts)) {
        if (const std::optional<int> n = plainInteger(piece))
            numbers << *n;
    }
    if (numbers.size() != 3)
        return std::nullopt;
    const QDate date(numbers[0], numbers[1], numbers[2]);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), Qt::UTC);
}

// No bound when absent, not a string or empty; a text that is no date fails the call.
std::optional<QDateTime> optionalDateArg(const MemoryToolCall& call, const QString& key) {
    const std::optional<QString> text = optionalStringArg(call, key);
    if (!text)
        return std::nullopt;
    if (std::optional<QDateTime> date = parseInternetDateTime(*text))
        return date;
    if (std::optional<QDateTime> date = parsePlainDate(*text))
        return date;
    throw ArgError(ArgError::Kind::badDate, *text);
}

// ---- Texts -----------------------------------------------------------------------------------

QString detailsText(const JSONValue::Object& details) {
    QStringList pairs; // the map keeps its keys in ascending order
    for (const auto& [key, value] : details)
        pairs << key + u'=' + value.displayString();
    return pairs.join(QStringLiteral(", "));
}

QString renderObservation(const DatedObservation& o) {
    QString text =
        QStringLiteral("- [id:%1] [%2] %3 (source: %4)")
            .arg(IDPrefix::shortId(o.id), isoDateText(o.occurredAt), o.summary, enumName(o.source));
    if (!o.observedFacts.isEmpty())
        text += QStringLiteral("\n  facts: ") + o.observedFacts.join(QStringLiteral("; "));
    if (o.inference)
        text += QStringLiteral("\n  inference (not established fact): ") + *o.inference;
    if (o.uncertainty)
        text += QStringLiteral("\n  uncertainty: ") + *o.uncertainty;
    return text;
}

QString renderExpanded(const ExpandedPeriod& period) {
    const PeriodSummary& s = period.summary;
    QStringList lines;
    lines << QStringLiteral("# %1 summary %2 \u2192 %3")
                 .arg(enumName(s.periodType), isoDateText(s.startDate), isoDateText(s.endDate));
    lines << s.summary;
    if (!s.chronologicalHighlights.isEmpty())
        lines << QStringLiteral("highlights: ") + s.chronologicalHighlights.join(QStringLiteral(" | "));
    for (const PeriodSummary& daily : period.dailySummaries)
        lines << QStringLiteral("## day %1: %2").arg(isoDateText(daily.startDate), daily.summary);
    if (!period.observations.isEmpty()) {
        lines << QStringLiteral("## raw observations");
        for (const DatedObservation& o : period.observations)
            lines << renderObservation(o);
    }
    return lines.join(u'\n');
}

QString joinedOr(const QStringList& lines, const char* none) {
    return lines.isEmpty() ? QString::fromLatin1(none) : lines.join(u'\n');
}

} // namespace

// ---- Dispatch --------------------------------------------------------------------------------

QCoro::Task<QString> MemoryToolExecutor::run(MemoryToolCall call) {
    static const std::array<std::pair<QLatin1String, Handler>, 17> handlers{{
        {QLatin1String("memory_get_table_of_contents"), &MemoryToolExecutor::tableOfContents},
        {QLatin1String("memory_read_section"), &MemoryToolExecutor::readSection},
        {QLatin1String("memory_search_reference"), &MemoryToolExecutor::searchReference},
        {QLatin1String("memory_search_observations"), &MemoryToolExecutor::searchObservations},
        {QLatin1String("memory_list_period_summaries"), &MemoryToolExecutor::listPeriodSummaries},
        {QLatin1String("memory_expand_period"), &MemoryToolExecutor::expandPeriod},
        {QLatin1String("memory_get_daily_session"), &MemoryToolExecutor::dailySession},
        {QLatin1String("memory_get_active_context"), &MemoryToolExecutor::activeContext},
        {QLatin1String("memory_list_active_goals"), &MemoryToolExecutor::activeGoals},
        {QLatin1String("memory_find_notes"), &MemoryToolExecutor::findNotes},
        {QLatin1String("memory_add_observation"), &MemoryToolExecutor::addObservation},
        {QLatin1String("memory_propose_pattern"), &MemoryToolExecutor::proposePattern},
        {QLatin1String("rules_list"), &MemoryToolExecutor::rulesList},
        {QLatin1String("interventions_recent"), &MemoryToolExecutor::interventionsRecent},
        {QLatin1String("apps_list_sources"), &MemoryToolExecutor::appsListSources},
        {QLatin1String("apps_list_files"), &MemoryToolExecutor::appsListFiles},
        {QLatin1String("apps_read_file"), &MemoryToolExecutor::appsReadFile},
    }};
    for (const auto& [name, handler] : handlers) {
        if (call.name == name)
            co_return co_await (this->*handler)(std::move(call));
    }
    throw ArgError(ArgError::Kind::unknownTool, call.name);
}

// Each handler reads what it needs of the executor before its first suspension and touches
// nothing of it afterwards, so a setter or a swap in between affects only later calls.

QCoro::Task<QString> MemoryToolExecutor::tableOfContents(MemoryToolCall) {
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const MemoryTableOfContents contents = co_await retrieval->getTableOfContents();
    co_return contents.compactText(true, true);
}

QCoro::Task<QString> MemoryToolExecutor::readSection(MemoryToolCall call) {
    const QString path = stringArg(call, QStringLiteral("path"));
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const ReferenceSection section = co_await retrieval->readReferenceSection(path);
    co_return section.compactText();
}

QCoro::Task<QString> MemoryToolExecutor::searchReference(MemoryToolCall call) {
    const QString query = stringArg(call, QStringLiteral("query"));
    const std::optional<QStringList> paths = stringArrayArg(call, QStringLiteral("paths"));
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const QList<ReferenceSearchResult> hits = co_await retrieval->searchReference(query, paths);
    QStringList lines;
    for (const ReferenceSearchResult& hit : hits) {
        const ReferenceItem& item = hit.item;
        QString line = QStringLiteral("- [id:%1] [%2] %3: %4")
                           .arg(IDPrefix::shortId(item.id), item.path, item.title, item.summary);
        if (!item.details.empty())
            line += QStringLiteral(" [") + detailsText(item.details) + u']';
        lines << line;
    }
    co_return joinedOr(lines, "no reference items matched");
}

QCoro::Task<QString> MemoryToolExecutor::searchObservations(MemoryToolCall call) {
    const std::optional<QString> query = optionalStringArg(call, QStringLiteral("query"));
    const std::optional<QDateTime> from = optionalDateArg(call, QStringLiteral("from"));
    const std::optional<QDateTime> to = optionalDateArg(call, QStringLiteral("to"));
    const QStringList tags = stringArrayArg(call, QStringLiteral("tags")).value_or(QStringList());
    const std::optional<double> limit = numberArg(call, QStringLiteral("limit"));
    const int count =
        limit ? int(JSONValue::clampedInt(*limit, 1, kMaxObservationLimit)) : kDefaultObservationLimit;
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const QList<DatedObservation> found =
        co_await retrieval->searchObservations(query, from, to, tags, count);
    QStringList lines;
    for (const DatedObservation& o : found)
        lines << renderObservation(o);
    co_return joinedOr(lines, "no observations matched");
}

QCoro::Task<QString> MemoryToolExecutor::listPeriodSummaries(MemoryToolCall call) {
    const std::optional<QDateTime> from = optionalDateArg(call, QStringLiteral("from"));
    const std::optional<QDateTime> to = optionalDateArg(call, QStringLiteral("to"));
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const QList<PeriodSummary> summaries = co_await retrieval->listPeriodSummaries(from, to);
    QStringList lines;
    for (const PeriodSummary& s : summaries) {
        lines << QStringLiteral("- [id:%1] %2 %3 \u2192 %4: %5")
                     .arg(IDPrefix::shortId(s.id), enumName(s.periodType), isoDateText(s.startDate),
                          isoDateText(s.endDate), s.summary);
    }
    co_return joinedOr(lines, "no period summaries yet");
}

QCoro::Task<QString> MemoryToolExecutor::expandPeriod(MemoryToolCall call) {
    const QString id = stringArg(call, QStringLiteral("id"));
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const QList<PeriodSummary> summaries =
        co_await retrieval->listPeriodSummaries(std::nullopt, std::nullopt);
    const IDPrefixResolution<PeriodSummary> match = IDPrefix::resolve(id, summaries);
    switch (match.kind) {
    case IDPrefixResolution<PeriodSummary>::Kind::found: {
        const ExpandedPeriod expanded = co_await retrieval->expandPeriod(match.record->id);
        co_return renderExpanded(expanded);
    }
    case IDPrefixResolution<PeriodSummary>::Kind::unknown:
        co_return QStringLiteral("no period summary matches id ") + id +
            QStringLiteral(" \u2014 call memory_list_period_summaries to see current ids");
    case IDPrefixResolution<PeriodSummary>::Kind::ambiguous:
        break;
    }
    co_return QStringLiteral("id ") + id +
        QStringLiteral(" matches more than one summary \u2014 use more characters");
}

QCoro::Task<QString> MemoryToolExecutor::dailySession(MemoryToolCall) {
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const DailySession session = co_await retrieval->getDailySession();
    co_return QStringLiteral("session %1, day %2, started %3, turns: %4")
        .arg(uuidText(session.id), session.dayKey, isoDateText(session.startedAt),
             QString::number(session.turnCount));
}

QCoro::Task<QString> MemoryToolExecutor::activeContext(MemoryToolCall) {
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    co_return co_await retrieval->getActiveContext();
}

QCoro::Task<QString> MemoryToolExecutor::activeGoals(MemoryToolCall) {
    const std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    const QList<MemoryNote> goals = co_await retrieval->listActiveGoals();
    QStringList lines;
    for (const MemoryNote& note : goals)
        lines << QStringLiteral("- [id:%1] %2").arg(IDPrefix::shortId(note.id), note.text);
    co_return joinedOr(lines, "no active goals in memory");
}

QCoro::Task<QString> MemoryToolExecutor::findNotes(MemoryToolCall call) {
    const std::optional<QString> query = optionalStringArg(call, QStringLiteral("query"));
    const std::optional<QString> categoryName = optionalStringArg(call, QStringLiteral("category"));
    const std::optional<MemoryCategory> category =
        categoryName ? enumFromName<MemoryCategory>(*categoryName) : std::nullopt;
    const QStringList terms =
        MemoryStore::normalizeText(query.value_or(QString())).split(u' ', Qt::SkipEmptyParts);
    const QDateTime now = m_clock.now();

    QStringList lines;
    for (const MemoryNote& note : m_memory.allNotes(false)) {
        if (note.status != MemoryStatus::active)
            continue;
        if (note.isTemporary && note.expiresAt && !(now < *note.expiresAt))
            continue;
        if (category && note.category != *category)
            continue;
        const QString text = MemoryStore::normalizeText(note.text);
        if (!std::all_of(terms.begin(), terms.end(),
                         [&text](const QString& term) { return text.contains(term); }))
            continue;
        lines << QStringLiteral("- [id:%1] (%2) %3")
                     .arg(IDPrefix::shortId(note.id), enumName(note.category), note.text);
        if (lines.size() == kMaxNoteLines)
            break;
    }
    co_return joinedOr(lines, "no memory notes matched");
}

QCoro::Task<QString> MemoryToolExecutor::addObservation(MemoryToolCall call) {
    const QString summary = stringArg(call, QStringLiteral("summary"));
    const QStringList tags = stringArrayArg(call, QStringLiteral("tags")).value_or(QStringList());
    DatedObservation observation;
    observation.id = newUuid();
    observation.occurredAt = m_clock.now();
    observation.recordedAt = m_clock.now();
    observation.summary = summary;
    observation.source = ObservationSource::librarianSynthesis;
    observation.tags = tags;
    const DatedObservation added = m_observations.add(observation);
    const ObservationHook hook = m_addObservationHook;
    co_await hook(added);
    co_return QStringLiteral("recorded observation ") + uuidText(added.id);
}

QCoro::Task<QString> MemoryToolExecutor::proposePattern(MemoryToolCall call) {
    const QString text = stringArg(call, QStringLiteral("text"));
    const QStringList evidence =
        stringArrayArg(call, QStringLiteral("evidenceNoteTexts")).value_or(QStringList());
    const QList<MemoryNote> notes = m_memory.allNotes(false);
    QList<QUuid> evidenceIDs;
    for (const QString& evidenceText : evidence) {
        const QString key = MemoryStore::normalizeText(evidenceText);
        const auto match = std::find_if(notes.begin(), notes.end(), [&key](const MemoryNote& note) {
            return MemoryStore::normalizeText(note.text) == key;
        });
        if (match != notes.end())
            evidenceIDs << match->id;
    }
    const double confidence =
        numberArg(call, QStringLiteral("confidence")).value_or(PatternNote::kDefaultConfidence);
    const std::optional<PatternNote> pattern =
        m_memory.synthesizePattern(text, evidenceIDs, confidence, m_clock.now());
    if (!pattern)
        co_return QStringLiteral(
            "not recorded: patterns need evidence from at least two distinct days (or an "
            "explicit user generalization)");
    co_return QStringLiteral("pattern recorded: ") + pattern->text;
}

QCoro::Task<QString> MemoryToolExecutor::rulesList(MemoryToolCall) {
    const TextProvider provider = m_rulesProvider;
    co_return co_await provider();
}

QCoro::Task<QString> MemoryToolExecutor::interventionsRecent(MemoryToolCall) {
    const TextProvider provider = m_interventionsProvider;
    co_return co_await provider();
}

QCoro::Task<QString> MemoryToolExecutor::appsListSources(MemoryToolCall) {
    const TextProvider provider = m_vovListSourcesProvider;
    co_return co_await provider();
}

QCoro::Task<QString> MemoryToolExecutor::appsListFiles(MemoryToolCall call) {
    const QString source = stringArg(call, QStringLiteral("source"));
    const std::optional<QString> subpath = optionalStringArg(call, QStringLiteral("subpath"));
    const ListFilesProvider provider = m_vovListFilesProvider;
    co_return co_await provider(source, subpath);
}

QCoro::Task<QString> MemoryToolExecutor::appsReadFile(MemoryToolCall call) {
    const QString source = stringArg(call, QStringLiteral("source"));
    const QString path = stringArg(call, QStringLiteral("path"));
    const std::optional<double> tailLines = numberArg(call, QStringLiteral("tailLines"));
    const std::optional<int> lines =
        tailLines ? std::optional<int>(int(JSONValue::clampedInt(*tailLines, 1, kMaxTailLines)))
                  : std::nullopt;
    const ReadFileProvider provider = m_vovReadFileProvider;
    co_return co_await provider(source, path, lines);
}

} // namespace wobblefen
