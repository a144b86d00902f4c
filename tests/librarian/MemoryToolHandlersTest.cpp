#include "ToolsFixture.h"

#include "core/Json.h"
#include "core/Uuid.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

struct Case {
    const char* name;
    const char* json;
    QString text;
    bool ok = true;
};

// The texts every call of `cases` answers through execute.
void expectAnswers(ToolsFixture& fixture, const QList<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.json);
        const MemoryToolResult result = fixture.call(QString::fromLatin1(c.name), c.json);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.name, QString::fromLatin1(c.name));
    }
}

QCoro::Task<void> finished() {
    co_return;
}

QString error(const char* text) {
    return QStringLiteral("error: ") + QString::fromUtf8(text);
}

// Passes every read to the native retrieval and keeps the arguments of the last observation search.
class RecordingRetrieval final : public MemoryRetrievalService {
public:
    explicit RecordingRetrieval(std::shared_ptr<MemoryRetrievalService> inner) : m_inner(std::move(inner)) {}

    struct Search {
        std::optional<QString> query;
        std::optional<QDateTime> from, to;
        QStringList tags;
        int limit = 0;
    };
    std::optional<Search> lastSearch;

    QCoro::Task<MemoryTableOfContents> getTableOfContents() override { return m_inner->getTableOfContents(); }
    QCoro::Task<ReferenceSection> readReferenceSection(QString path) override {
        return m_inner->readReferenceSection(path);
    }
    QCoro::Task<QList<ReferenceSearchResult>> searchReference(QString query,
                                                              std::optional<QStringList> paths) override {
        return m_inner->searchReference(query, paths);
    }
    QCoro::Task<QList<PeriodSummary>> listPeriodSummaries(std::optional<QDateTime> from,
                                                          std::optional<QDateTime> to) override {
        return m_inner->listPeriodSummaries(from, to);
    }
    QCoro::Task<ExpandedPeriod> expandPeriod(QUuid id) override { return m_inner->expandPeriod(id); }
    QCoro::Task<QList<DatedObservation>> searchObservations(std::optional<QString> query,
                                                            std::optional<QDateTime> from,
                                                            std::optional<QDateTime> to, QStringList tags,
                                                            int limit) override {
        lastSearch = Search{query, from, to, tags, limit};
        return m_inner->searchObservations(query, from, to, tags, limit);
    }
    QCoro::Task<DailySession> getDailySession() override { return m_inner->getDailySession(); }
    QCoro::Task<QString> getActiveContext() override { return m_inner->getActiveContext(); }
    QCoro::Task<QList<MemoryNote>> listActiveGoals() override { return m_inner->listActiveGoals(); }

private:
    std::shared_ptr<MemoryRetrievalService> m_inner;
};

QList<MemoryNote> seededNotes() {
    QList<MemoryNote> notes{
        note(idWith("10000001"), QStringLiteral("Run a marathon"), MemoryCategory::goals,
             "2026-03-01T10:00:00Z"),
        note(idWith("10000002"), QStringLiteral("Learn piano"), MemoryCategory::aspirations,
             "2026-03-01T10:00:00Z"),
        note(idWith("10000003"), QStringLiteral("Finish the thesis"), MemoryCategory::goals,
             "2026-03-01T10:00:00Z", MemoryStatus::archived),
        note(idWith("10000004"), QStringLiteral("Likes tea"), MemoryCategory::preferences,
             "2026-03-01T10:00:00Z"),
        note(idWith("10000005"), QStringLiteral("Gymnastics  planning on Sundays"), MemoryCategory::misc,
             "2026-03-01T10:00:00Z"),
        note(idWith("10000006"), QStringLiteral("Dentist today"), MemoryCategory::misc,
             "2026-03-10T07:00:00Z"),
        note(idWith("10000007"), QStringLiteral("Visitor this week"), MemoryCategory::misc,
             "2026-03-10T07:00:00Z"),
        note(idWith("10000008"), QStringLiteral("Gym session Sunday"), MemoryCategory::history,
             "2026-03-08T10:00:00Z"),
        note(idWith("10000009"), QStringLiteral("Gym session Monday"), MemoryCategory::history,
             "2026-03-09T10:00:00Z"),
        note(idWith("1000000a"), QStringLiteral("Tea at nine"), MemoryCategory::history,
             "2026-03-09T09:00:00Z"),
        note(idWith("1000000b"), QStringLiteral("Tea at noon"), MemoryCategory::history,
             "2026-03-09T12:00:00Z"),
    };
    // A temporary note is gone from the moment it expires.
    notes[5].isTemporary = true;
    notes[5].expiresAt = at("2026-03-10T09:00:00Z");
    notes[6].isTemporary = true;
    notes[6].expiresAt = at("2026-03-14T09:00:00Z");
    for (int i = 1; i <= 25; ++i) {
        notes << note(idWith("f0000000", i), QStringLiteral("filler note %1").arg(i), MemoryCategory::misc,
                      "2026-03-01T10:00:00Z");
    }
    return notes;
}

class MemoryToolHandlersTest : public ToolsFixture {
protected:
    MemoryToolHandlersTest() : ToolsFixture(seededNotes()) {
        reference.upsertItem(ReferenceItem{idWith("a1000000"), QStringLiteral("people"),
                                           QStringLiteral("Mom"), QStringLiteral("Lives in Berlin"),
                                           args(R"({"phone":"+49 30 1234","age":61,"likes":["tea","jazz"]})"),
                                           QStringLiteral("test"), at("2026-03-01T00:00:00Z"),
                                           at("2026-03-01T00:00:00Z")});
        reference.upsertItem(ReferenceItem{idWith("a2000000"),
                                           QStringLiteral("people"),
                                           QStringLiteral("Coach Sam"),
                                           QStringLiteral("Runs the gym class"),
                                           {},
                                           QStringLiteral("test"),
                                           at("2026-03-05T00:00:00Z"),
                                           at("2026-03-05T00:00:00Z")});
        reference.proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"),
                                 QStringLiteral("Walls."));

        DatedObservation late = observationAt("0b000001", "2024-04-30T23:00:00Z", "late gym session");
        late.tags = QStringList{QStringLiteral("Gym")};
        DatedObservation midnight = observationAt("0b000002", "2024-05-01T00:00:00Z", "gym at midnight");
        midnight.observedFacts = QStringList{QStringLiteral("lights on"), QStringLiteral("music loud")};
        midnight.inference = QStringLiteral("cannot sleep");
        midnight.uncertainty = QStringLiteral("may be a night shift");
        midnight.source = ObservationSource::explicitUser;
        observations.add(late);
        observations.add(midnight);
        observations.add(observationAt("0b000003", "2024-05-02T10:00:00Z", "reading"));

        PeriodSummary week = summaryOf("5e5e0001", PeriodType::week, "2024-04-29T00:00:00Z",
                                       "2024-05-05T23:59:59Z", "a busy week");
        week.chronologicalHighlights = QStringList{QStringLiteral("gym"), QStringLiteral("books")};
        week.sourceObservationIDs = {idWith("0b000003"), idWith("0b000002")};
        week.sourceDailySummaryIDs = {idWith("5e5e0002"), idWith("dddddddd")};
        PeriodSummary day = summaryOf("5e5e0002", PeriodType::day, "2024-04-30T00:00:00Z",
                                      "2024-04-30T23:59:59Z", "a late day");
        day.sourceObservationIDs = {idWith("0b000001")};
        summaries.add(week);
        summaries.add(day);
        summaries.add(summaryOf("d2000000", PeriodType::day, "2024-05-02T00:00:00Z", "2024-05-02T23:59:59Z",
                                "a quiet day"));
    }

    static DatedObservation observationAt(const char* id, const char* occurred, const char* summary) {
        DatedObservation o;
        o.id = idWith(id);
        o.occurredAt = at(occurred);
        o.recordedAt = at(occurred);
        o.summary = QString::fromUtf8(summary);
        o.source = ObservationSource::systemObserved;
        return o;
    }
    static PeriodSummary summaryOf(const char* id, PeriodType type, const char* start, const char* end,
                                   const char* text) {
        PeriodSummary s;
        s.id = idWith(id);
        s.periodType = type;
        s.startDate = at(start);
        s.endDate = at(end);
        s.summary = QString::fromUtf8(text);
        s.createdAt = at(end);
        return s;
    }
};

const QString kLate =
    QStringLiteral("- [id:0b000001] [2024-04-30T23:00:00Z] late gym session (source: systemObserved)");
const QString kMidnight =
    QStringLiteral("- [id:0b000002] [2024-05-01T00:00:00Z] gym at midnight (source: explicitUser)\n"
                   "  facts: lights on; music loud\n"
                   "  inference (not established fact): cannot sleep\n"
                   "  uncertainty: may be a night shift");
const QString kReading =
    QStringLiteral("- [id:0b000003] [2024-05-02T10:00:00Z] reading (source: systemObserved)");

TEST_F(MemoryToolHandlersTest, NamesAreMatchedExactly) {
    expectAnswers(*this, {
                             {"Memory_Find_Notes", "{}", error("unknown tool: Memory_Find_Notes"), false},
                             {"describe_tool", R"({"name":"apps_read_file"})",
                              error("unknown tool: describe_tool"), false},
                             {"screen_capture", "{}", error("unknown tool: screen_capture"), false},
                             {"memory_find_notes ", "{}", error("unknown tool: memory_find_notes "), false},
                         });
}

TEST_F(MemoryToolHandlersTest, ReferenceTools) {
    const QString mom = QStringLiteral(
        "- [id:a1000000] [people] Mom: Lives in Berlin [age=61, likes=tea; jazz, phone=+49 30 1234]");
    const QString sam = QStringLiteral("- [id:a2000000] [people] Coach Sam: Runs the gym class");
    expectAnswers(
        *this,
        {
            {"memory_read_section", R"({"path":"people"})",
             QStringLiteral(
                 "# People (people)\nPeople the user mentions and related context.\n"
                 "- [id:a2000000] Coach Sam: Runs the gym class\n"
                 "- [id:a1000000] Mom: Lives in Berlin [age=61, likes=tea; jazz, phone=+49 30 1234]")},
            {"memory_read_section", R"({"path":""})", error("missing required argument: path"), false},
            {"memory_read_section", R"({"path":5})", error("missing required argument: path"), false},
            {"memory_read_section", "{}", error("missing required argument: path"), false},
            {"memory_read_section", R"({"path":"People"})", error("No reference section at path: People"),
             false},
            {"memory_read_section", R"({"path":"hobbies.climbing"})",
             error("No reference section at path: hobbies.climbing"), false},
            {"memory_search_reference", R"({"query":"berlin"})", mom},
            {"memory_search_reference", R"({"query":""})", error("missing required argument: query"), false},
            {"memory_search_reference", R"({"query":"gym","paths":["routines"]})",
             QStringLiteral("no reference items matched")},
            // A path filter that is not a list filters nothing.
            {"memory_search_reference", R"({"query":"gym","paths":"routines"})", sam},
            {"memory_search_reference", R"({"paths":["people"]})", error("missing required argument: query"),
             false},
        });
    EXPECT_TRUE(call(QStringLiteral("memory_get_table_of_contents"))
                    .text.contains(QStringLiteral("\n- people \u2014 People (2 items, updated "
                                                  "2026-03-05T00:00:00Z): People the user mentions")));
    EXPECT_TRUE(call(QStringLiteral("memory_get_table_of_contents"))
                    .text.contains(QStringLiteral("- routines \u2014 Routines (0 items, updated \u2014): ")));
}

TEST_F(MemoryToolHandlersTest, ObservationSearchReadsItsFiltersAndDates) {
    expectAnswers(
        *this,
        {
            {"memory_search_observations", R"({"query":"gym"})", kMidnight + u'\n' + kLate},
            {"memory_search_observations", R"({"query":"gym","from":"2024-05-01"})", kMidnight},
            {"memory_search_observations", R"({"query":"gym","from":""})", kMidnight + u'\n' + kLate},
            {"memory_search_observations", R"({"query":"gym","to":"2024-05-01T01:30:00+02:00"})", kLate},
            {"memory_search_observations", R"({"query":"gym","from":"2024-05-01T00:00:00.250Z"})",
             QStringLiteral("no observations matched")},
            {"memory_search_observations", R"({"tags":["GYM"]})", kLate},
            {"memory_search_observations", R"({"from":"yesterday"})",
             error("not an ISO-8601 date: yesterday"), false},
            // The first malformed argument decides the error.
            {"memory_search_observations", R"({"from":"2024-02-30","to":"soon"})",
             error("not an ISO-8601 date: 2024-02-30"), false},
            {"memory_search_observations", R"({"to":"2024-05-01T10:00"})",
             error("not an ISO-8601 date: 2024-05-01T10:00"), false},
        });

    auto recording = std::make_shared<RecordingRetrieval>(retrieval);
    executor->swapRetrieval(recording);
    struct Limit {
        const char* json;
        int limit;
    };
    for (const Limit& c :
         {Limit{R"({"limit":0})", 1}, Limit{R"({"limit":500})", 100}, Limit{R"({"limit":"10"})", 20},
          Limit{"{}", 20}, Limit{R"({"limit":7.5})", 8}, Limit{R"({"limit":-3})", 1}}) {
        call(QStringLiteral("memory_search_observations"), c.json);
        ASSERT_TRUE(recording->lastSearch) << c.json;
        EXPECT_EQ(recording->lastSearch->limit, c.limit) << c.json;
    }
    call(QStringLiteral("memory_search_observations"),
         R"({"query":"  ","tags":["a",3,""],"to":"2024-05-01"})");
    EXPECT_EQ(recording->lastSearch->query, QStringLiteral("  "));
    EXPECT_EQ(recording->lastSearch->tags, (QStringList{QStringLiteral("a"), QString()}));
    EXPECT_FALSE(recording->lastSearch->from);
    EXPECT_EQ(recording->lastSearch->to, at("2024-05-01T00:00:00Z"));
}

TEST_F(MemoryToolHandlersTest, PeriodTools) {
    const QString day =
        QStringLiteral("- [id:5e5e0002] day 2024-04-30T00:00:00Z \u2192 2024-04-30T23:59:59Z: a late day");
    const QString week =
        QStringLiteral("- [id:5e5e0001] week 2024-04-29T00:00:00Z \u2192 2024-05-05T23:59:59Z: a busy week");
    const QString quiet =
        QStringLiteral("- [id:d2000000] day 2024-05-02T00:00:00Z \u2192 2024-05-02T23:59:59Z: a quiet day");
    const QString expandedWeek =
        QStringLiteral("# week summary 2024-04-29T00:00:00Z \u2192 2024-05-05T23:59:59Z\n"
                       "a busy week\n"
                       "highlights: gym | books\n"
                       "## day 2024-04-30T00:00:00Z: a late day\n"
                       "## raw observations\n") +
        kLate + u'\n' + kMidnight + u'\n' + kReading;
    expectAnswers(
        *this,
        {
            {"memory_list_period_summaries", "{}", week + u'\n' + day + u'\n' + quiet},
            {"memory_list_period_summaries", R"({"from":"2024-05-01"})", week + u'\n' + quiet},
            {"memory_list_period_summaries", R"({"to":"bad"})", error("not an ISO-8601 date: bad"), false},
            {"memory_expand_period", R"({"id":"5e5e"})",
             QStringLiteral("id 5e5e matches more than one summary \u2014 use more characters")},
            {"memory_expand_period", R"({"id":"5E5E0001-0000-4000-8000-000000000000"})", expandedWeek},
            {"memory_expand_period", R"({"id":"5e5e0001"})", expandedWeek},
            {"memory_expand_period", R"({"id":"[id:5e5e0001]"})",
             QStringLiteral(
                 "no period summary matches id [id:5e5e0001] \u2014 call memory_list_period_summaries to "
                 "see current ids")},
            {"memory_expand_period", R"({"id":" 5e5e0002"})",
             QStringLiteral(
                 "no period summary matches id  5e5e0002 \u2014 call memory_list_period_summaries to "
                 "see current ids")},
            {"memory_expand_period", R"({"id":"5e5e0002"})",
             QStringLiteral("# day summary 2024-04-30T00:00:00Z \u2192 2024-04-30T23:59:59Z\na late day\n"
                            "## raw observations\n") +
                 kLate},
            {"memory_expand_period", R"({"id":"d2"})",
             QStringLiteral("# day summary 2024-05-02T00:00:00Z \u2192 2024-05-02T23:59:59Z\na quiet day")},
            {"memory_expand_period", "{}", error("missing required argument: id"), false},
        });
}

TEST_F(MemoryToolHandlersTest, SessionContextAndGoals) {
    EXPECT_EQ(call(QStringLiteral("memory_get_daily_session")).text, error("No active daily session"));
    const DailySession open = sessions.ensureActiveSession(at("2026-03-10T08:00:00Z"), QTimeZone::utc());
    for (int i = 0; i < 3; ++i)
        sessions.recordTurn(clock.now());
    situationText = QStringLiteral("Writing the essay in a text editor");
    expectAnswers(*this, {
                             {"memory_get_daily_session", "{}",
                              QStringLiteral("session ") + uuidText(open.id) +
                                  QStringLiteral(", day 2026-03-10, started 2026-03-10T08:00:00Z, turns: 3")},
                             {"memory_get_active_context", "{}", situationText},
                             {"memory_list_active_goals", R"({"ignored":true})",
                              QStringLiteral("- [id:10000001] Run a marathon\n- [id:10000002] Learn piano")},
                         });
}

TEST_F(MemoryToolHandlersTest, FindNotesFiltersByWordsCategoryAndExpiry) {
    QStringList fillers;
    for (int i = 1; i <= 20; ++i)
        fillers << QStringLiteral("- [id:f0000000] (misc) filler note %1").arg(i);
    expectAnswers(
        *this,
        {
            {"memory_find_notes", R"({"query":"GYM plan"})",
             QStringLiteral("- [id:10000005] (misc) Gymnastics  planning on Sundays")},
            {"memory_find_notes", R"({"query":"tea","category":"hobbies"})",
             QStringLiteral("- [id:10000004] (preferences) Likes tea\n- [id:1000000a] (history) Tea at nine\n"
                            "- [id:1000000b] (history) Tea at noon")},
            {"memory_find_notes", R"({"category":"goals"})",
             QStringLiteral("- [id:10000001] (goals) Run a marathon")},
            {"memory_find_notes", R"({"query":"thesis"})", QStringLiteral("no memory notes matched")},
            {"memory_find_notes", R"({"query":"dentist"})", QStringLiteral("no memory notes matched")},
            {"memory_find_notes", R"({"query":"visitor"})",
             QStringLiteral("- [id:10000007] (misc) Visitor this week")},
            {"memory_find_notes", R"({"query":"filler"})", fillers.join(u'\n')},
        });
}

TEST_F(MemoryToolHandlersTest, AnObservationIsStoredAsSentAndHandedToTheHook) {
    QList<DatedObservation> hooked;
    executor->setProviders({}, {}, [&hooked](DatedObservation o) {
        hooked << o;
        return finished();
    });
    clock.set(at("2026-03-10T09:15:00Z"));
    const MemoryToolResult result = call(QStringLiteral("memory_add_observation"),
                                         R"({"summary":"  Felt great after the run ","tags":"mood"})");
    ASSERT_EQ(observations.count(), 4);
    const DatedObservation stored = observations.observations().last();
    EXPECT_EQ(result.text, QStringLiteral("recorded observation ") + uuidText(stored.id));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(stored.summary, QStringLiteral("  Felt great after the run "));
    EXPECT_TRUE(stored.tags.isEmpty());
    EXPECT_EQ(stored.source, ObservationSource::librarianSynthesis);
    EXPECT_EQ(stored.occurredAt, at("2026-03-10T09:15:00Z"));
    EXPECT_EQ(stored.recordedAt, at("2026-03-10T09:15:00Z"));
    EXPECT_EQ(hooked, QList<DatedObservation>{stored});

    call(QStringLiteral("memory_add_observation"), R"({"summary":"x","tags":["run",1]})");
    EXPECT_EQ(observations.observations().last().tags, QStringList{QStringLiteral("run")});
    EXPECT_EQ(call(QStringLiteral("memory_add_observation"), R"({"summary":"","tags":["a"]})").text,
              error("missing required argument: summary"));
    EXPECT_EQ(observations.count(), 5);
    EXPECT_EQ(hooked.size(), 2);
}

TEST_F(MemoryToolHandlersTest, APatternNeedsEvidenceFromTwoDays) {
    const MemoryToolResult recorded = call(
        QStringLiteral("memory_propose_pattern"),
        R"({"text":"Trains early in the week","evidenceNoteTexts":["GYM  session sunday","gym session Monday ","nothing like it"],"confidence":1.7})");
    EXPECT_EQ(recorded.text, QStringLiteral("pattern recorded: Trains early in the week"));
    ASSERT_EQ(memory->allPatterns().size(), 1);
    EXPECT_EQ(memory->allPatterns()[0].confidence, 1.7);
    EXPECT_EQ(memory->allPatterns()[0].sourceNoteIDs, (QList<QUuid>{idWith("10000008"), idWith("10000009")}));

    const QString refused = QStringLiteral("not recorded: patterns need evidence from at least two distinct "
                                           "days (or an explicit user generalization)");
    expectAnswers(
        *this,
        {
            // Two notes of one day, and one note named twice, are not enough.
            {"memory_propose_pattern",
             R"({"text":"Drinks tea","evidenceNoteTexts":["tea at nine","Tea at noon"]})", refused},
            {"memory_propose_pattern",
             R"({"text":"Drinks tea","evidenceNoteTexts":["gym session sunday","gym session sunday"]})",
             refused},
            {"memory_propose_pattern", R"({"evidenceNoteTexts":["tea at nine"]})",
             error("missing required argument: text"), false},
        });
    EXPECT_EQ(memory->allPatterns().size(), 1);
    call(
        QStringLiteral("memory_propose_pattern"),
        R"({"text":"Trains early in the week","evidenceNoteTexts":["gym session sunday","gym session monday"],"confidence":"high"})");
    EXPECT_EQ(memory->allPatterns().size(), 1);
}

TEST_F(MemoryToolHandlersTest, ProvidersAnswerPlaceholdersUntilInstalled) {
    expectAnswers(
        *this,
        {
            {"rules_list", "{}", QStringLiteral("(rules unavailable)")},
            {"interventions_recent", "{}", QStringLiteral("(interventions unavailable)")},
            {"apps_list_sources", "{}", QStringLiteral("(app data tools unavailable)")},
            {"apps_list_files", R"({"source":"notes"})", QStringLiteral("(app data tools unavailable)")},
            {"apps_read_file", R"({"source":"notes","path":"a.md"})",
             QStringLiteral("(app data tools unavailable)")},
            {"apps_read_file", R"({"source":"notes"})", error("missing required argument: path"), false},
        });
}

} // namespace
