#include "LibrarianFixture.h"

#include "llm/Prompts.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class LibrarianExtractionTest : public LibrarianFixture {
protected:
    static QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

    MeetingRecord meeting(std::optional<QString> notes, qint64 seconds = 150) {
        MeetingRecord record;
        record.id = noteID(77);
        record.vovName = QStringLiteral("Zoom");
        record.startedAt = at("2026-03-10T08:00:00Z");
        record.durationSeconds = seconds;
        record.status = MeetingRecord::Status::done;
        record.finalNotes = std::move(notes);
        return record;
    }
};

} // namespace

TEST_F(LibrarianExtractionTest, NotesAreStoredByTheAnswersSpellings) {
    MemoryNote archived = memoryNote(1, QStringLiteral("Used to live in Leeds"));
    archived.status = MemoryStatus::archived;
    open({archived});
    answer(json(R"({"notes": [
        {"text": "Likes tea", "category": "Preferences"},
        {"text": "Wants to run a marathon", "category": "goals", "kind": "goal", "source": "explicitUser",
         "confidence": 1.7},
        {"text": "Heard it in a meeting", "kind": "Fact", "source": "meetingNotes"},
        {"text": "Exam tomorrow", "category": "currentContext", "isTemporary": true, "expiresInHours": 2},
        {"text": "Has a cold", "isTemporary": true},
        {"text": "Zero hours", "expiresInHours": 0},
        {"text": "Negative hours", "expiresInHours": -3},
        {"text": "Far future", "expiresInHours": 1e12},
        {"text": "  Trim me \n", "source": "somebody", "kind": null},
        {"text": " \n\t "},
        {"text": "Plays chess"},
        {"text": "plays   CHESS"},
        {"text": "used to live in leeds"}
    ]})"));
    const LibrarianExtractionResult result = extract();
    EXPECT_EQ(result, (LibrarianExtractionResult{10, 0, 0, 0, true}));

    const QDateTime now = clock.now();
    struct Expected {
        const char* text;
        MemoryCategory category;
        MemoryKind kind;
        MemorySource source;
        std::optional<double> confidence;
        bool isTemporary;
        std::optional<QDateTime> expiresAt;
    };
    using C = MemoryCategory;
    using K = MemoryKind;
    using S = MemorySource;
    const Expected expected[] = {
        {"Likes tea", C::misc, K::fact, S::librarianSynthesis, std::nullopt, false, std::nullopt},
        {"Wants to run a marathon", C::goals, K::goal, S::explicitUser, 1.7, false, std::nullopt},
        {"Heard it in a meeting", C::misc, K::fact, S::meetingNotes, std::nullopt, false, std::nullopt},
        {"Exam tomorrow", C::currentContext, K::fact, S::librarianSynthesis, std::nullopt, true,
         now.addSecs(7200)},
        {"Has a cold", C::misc, K::fact, S::librarianSynthesis, std::nullopt, true, std::nullopt},
        {"Zero hours", C::misc, K::fact, S::librarianSynthesis, std::nullopt, false, std::nullopt},
        {"Negative hours", C::misc, K::fact, S::librarianSynthesis, std::nullopt, false, std::nullopt},
        {"Far future", C::misc, K::fact, S::librarianSynthesis, std::nullopt, false, std::nullopt},
        {"Trim me", C::misc, K::fact, S::librarianSynthesis, std::nullopt, false, std::nullopt},
        {"Plays chess", C::misc, K::fact, S::librarianSynthesis, std::nullopt, false, std::nullopt},
    };
    for (const Expected& e : expected) {
        const MemoryNote note = stored(QString::fromUtf8(e.text));
        SCOPED_TRACE(e.text);
        ASSERT_FALSE(note.id.isNull());
        EXPECT_EQ(note.category, e.category);
        EXPECT_EQ(note.kind, e.kind);
        EXPECT_EQ(note.source, e.source);
        EXPECT_EQ(note.confidence, e.confidence);
        EXPECT_EQ(note.isTemporary, e.isTemporary);
        EXPECT_EQ(note.expiresAt, e.expiresAt);
        EXPECT_EQ(note.createdAt, now);
    }
    // The same text twice is one note seen twice; the archived note's text reinforces it uncounted.
    EXPECT_EQ(stored(QStringLiteral("Plays chess")).observationCount, 2);
    EXPECT_EQ(stored(QStringLiteral("Used to live in Leeds")).observationCount, 2);
    EXPECT_EQ(memory->allNotes(true).size(), 11);
    EXPECT_EQ(MemoryStore(dir.path(), clock).allNotes(true), memory->allNotes(true)) << "saved";
}

TEST_F(LibrarianExtractionTest, ObservationsReferenceItemsAndSections) {
    open();
    reference.proposeSection(QStringLiteral("hobbies.music"), QStringLiteral("Music"), QString());
    answer(json(R"({
        "observations": [
            {"summary": "  Went running  ", "observedFacts": ["5 km", " slow "], "tags": ["Health"],
             "source": "meetingNotes", "inference": "getting fitter"},
            {"summary": "  "},
            {"summary": "Called mom", "source": "explicitUser", "uncertainty": "maybe"}
        ],
        "referenceItems": [
            {"path": "hobbies.music", "title": "Guitar", "summary": "Plays guitar"},
            {"path": "people", "title": "Anna", "summary": "Sister", "details": {"city": "Oslo"}},
            {"path": "people", "title": "ANNA", "summary": "Older sister"},
            {"path": "people", "title": "", "summary": "Nobody"}
        ],
        "proposedSections": [
            {"path": "hobbies.music", "title": "Music again"},
            {"path": "pets", "title": "Pets"},
            {"path": "", "title": "Nameless"}
        ]
    })"));
    EXPECT_EQ(extract(), (LibrarianExtractionResult{0, 2, 2, 1, true}));

    const QList<DatedObservation> added = observations.observations();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].summary, QStringLiteral("Went running"));
    EXPECT_EQ(added[0].observedFacts, (QStringList{QStringLiteral("5 km"), QStringLiteral(" slow ")}));
    EXPECT_EQ(added[0].tags, QStringList{QStringLiteral("Health")});
    EXPECT_EQ(added[0].source, ObservationSource::librarianSynthesis);
    EXPECT_EQ(added[0].inference, QStringLiteral("getting fitter"));
    EXPECT_EQ(added[0].occurredAt, clock.now());
    EXPECT_EQ(added[0].recordedAt, clock.now());
    EXPECT_EQ(added[1].source, ObservationSource::explicitUser);
    EXPECT_EQ(added[1].uncertainty, QStringLiteral("maybe"));
    EXPECT_EQ(linked, (QList<QUuid>{added[0].id, added[1].id}));

    // The second item replaced the first under the same normalised title.
    const QList<ReferenceItem> items = reference.allItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].title, QStringLiteral("ANNA"));
    EXPECT_EQ(items[0].source, QStringLiteral("librarian"));
    EXPECT_TRUE(items[0].details.empty());
    const QList<ReferenceSectionMeta> proposed = reference.proposedSections();
    ASSERT_EQ(proposed.size(), 2);
    EXPECT_EQ(proposed[1].path, QStringLiteral("pets"));
    EXPECT_EQ(proposed[1].summary, QString());

    // Without an observation store, observations are dropped and nobody is told.
    LibrarianCollaborators c = collaborators();
    c.observations = nullptr;
    service->configure(c);
    linked.clear();
    answer(json(R"({"observations": [{"summary": "Slept late"}]})"));
    EXPECT_EQ(extract(), (LibrarianExtractionResult{0, 0, 0, 0, true}));
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_EQ(observations.count(), 2);
}

TEST_F(LibrarianExtractionTest, AMalformedElementCostsOnlyItself) {
    open();
    answer(QStringLiteral(R"(Sure! {"notes": [{"text": "Writes notes with } in them"}, {"category": "misc"},
        {"text": 5}, "just text", {"text": "Good note", "confidence": "high"}, {"text": "Kept too"}],
        "observations": "none today", "proposedSections": [{"path": "pets", "title": "Pets"}]} Bye.)"));
    const LibrarianExtractionResult result = extract();
    EXPECT_EQ(result, (LibrarianExtractionResult{2, 0, 0, 1, true}));
    EXPECT_FALSE(stored(QStringLiteral("Writes notes with } in them")).id.isNull());
    EXPECT_FALSE(stored(QStringLiteral("Kept too")).id.isNull());
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("rurez: librarian extraction skipped 5 malformed answer items")});
    EXPECT_EQ(service->lastRunAt(), clock.now());
}

TEST_F(LibrarianExtractionTest, AnAnswerWithoutUsableJSONIsAFailedRun) {
    open();
    answer(QStringLiteral("{}"));
    extract();
    const std::optional<QDateTime> ranAt = service->lastRunAt();
    clock.advance(60);

    for (const char* reply :
         {"Sorry, nothing to add.", R"({"notes": [}, "x"])", R"({"notes": [{"text": "cut)"}) {
        SCOPED_TRACE(reply);
        log.clear();
        answer(QString::fromUtf8(reply));
        const LibrarianExtractionResult result = extract();
        EXPECT_EQ(result, LibrarianExtractionResult());
        EXPECT_FALSE(result.succeeded);
        const QString error = QStringLiteral("Invalid response: the answer holds no readable JSON object");
        EXPECT_EQ(service->lastError(), error);
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("rurez: librarian extraction failed: ") + error});
        EXPECT_EQ(service->lastRunAt(), ranAt);
    }
    EXPECT_TRUE(memory->allNotes(true).isEmpty());
    EXPECT_EQ(usage.snapshot().librarianCalls, 4) << "the tokens were spent all the same";
}

TEST_F(LibrarianExtractionTest, MeetingNotesAreFiledAsTheMeetingsOwn) {
    open({memoryNote(1, QStringLiteral("Prefers mornings"), MemorySource::systemObserved)});
    answer(json(R"({
        "notes": [
            {"text": "Owns the Q3 budget", "source": "explicitUser", "category": "currentContext",
             "kind": "event", "expiresInHours": 24},
            {"text": "prefers   MORNINGS", "source": "explicitUser"}
        ],
        "observations": [{"summary": "Presented the plan", "source": "intervention"}, {"summary": "Took notes"}],
        "referenceItems": [{"path": "people", "title": "Dana", "summary": "Project lead"}]
    })"));
    const LibrarianExtractionResult result =
        runTask(service->ingestMeetingNotes(meeting(QStringLiteral("\n  ## Budget\n- agreed  \n"))));
    EXPECT_EQ(result, (LibrarianExtractionResult{1, 2, 1, 0, true}));

    const MemoryNote owned = stored(QStringLiteral("Owns the Q3 budget"));
    EXPECT_EQ(owned.source, MemorySource::meetingNotes);
    EXPECT_EQ(owned.category, MemoryCategory::currentContext);
    EXPECT_EQ(owned.kind, MemoryKind::event);
    EXPECT_EQ(owned.expiresAt, clock.now().addSecs(24 * 3600));
    const MemoryNote mornings = stored(QStringLiteral("Prefers mornings"));
    EXPECT_EQ(mornings.source, MemorySource::systemObserved) << "a reinforced note keeps its source";
    EXPECT_EQ(mornings.observationCount, 2);
    ASSERT_EQ(observations.count(), 2);
    EXPECT_EQ(observations.observations()[0].source, ObservationSource::intervention);
    EXPECT_EQ(observations.observations()[1].source, ObservationSource::librarianSynthesis);
    EXPECT_EQ(linked.size(), 2);
    ASSERT_EQ(reference.allItems().size(), 1);
    EXPECT_EQ(reference.allItems()[0].source, QStringLiteral("meetingNotes"));

    // The prompt: trimmed notes, the label, and the confirmed sections' paths in order.
    const QString existing = QStringLiteral("Misc\n- Prefers mornings");
    QStringList paths;
    for (const TOCEntry& entry : reference.tableOfContents().entries)
        paths << entry.path;
    EXPECT_EQ(promptOf(lastBody()),
              Prompts::meetingNotesExtraction(QStringLiteral("## Budget\n- agreed"),
                                              QStringLiteral("Zoom, 2 min"), existing, true, paths));
}

TEST_F(LibrarianExtractionTest, MeetingsWithoutNotesOrReferenceStore) {
    open();
    for (const std::optional<QString>& notes : {std::optional<QString>(), std::optional<QString>(QString()),
                                                std::optional<QString>(QStringLiteral(" \n\t "))})
        EXPECT_EQ(runTask(service->ingestMeetingNotes(meeting(notes))), LibrarianExtractionResult());
    EXPECT_EQ(providerRequests, 0);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(service->lastRunAt());

    // Without the reference store the prompt offers no paths and items are ignored.
    LibrarianCollaborators c = collaborators();
    c.reference = nullptr;
    service->configure(c);
    answer(json(R"({"referenceItems": [{"path": "people", "title": "Dana", "summary": "Lead"}],
                    "proposedSections": [{"path": "pets", "title": "Pets"}]})"));
    EXPECT_EQ(runTask(service->ingestMeetingNotes(meeting(QStringLiteral("Notes"), 3600))),
              (LibrarianExtractionResult{0, 0, 0, 0, true}));
    EXPECT_EQ(promptOf(lastBody()),
              Prompts::meetingNotesExtraction(QStringLiteral("Notes"), QStringLiteral("Zoom, 60 min"),
                                              QString(), true, {}));
    EXPECT_TRUE(reference.allItems().isEmpty());
    EXPECT_TRUE(reference.proposedSections().isEmpty());
}

TEST(LibrarianMeetingLabelTest, WholeMinutesRoundedDown) {
    MeetingRecord record;
    record.vovName = QStringLiteral("Zoom");
    for (const auto& [seconds, label] :
         {std::pair{qint64(59), "Zoom, 0 min"}, std::pair{qint64(3600), "Zoom, 60 min"},
          std::pair{qint64(5399), "Zoom, 89 min"}}) {
        record.durationSeconds = seconds;
        EXPECT_EQ(LibrarianService::meetingLabel(record), QString::fromLatin1(label));
    }
}
