#include "coordinator/ForgetRequests.h"
#include "MemorySeeds.h"
#include "actions/ProposalManager.h"
#include "actions/WriteError.h"
#include "core/Rfc3339.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "support/FakeClock.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>

namespace wobblefen::test {
namespace {

using Target = ProposedForget::Target;

RuleProposal forgetProposal(ProposedForget forget) {
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("forget-1");
    p.kind = RuleProposal::Kind::forgetMemory;
    p.name = QStringLiteral("as the model named it");
    p.createdAt = at("2025-03-07T09:00:00Z");
    forget.summary = QStringLiteral("as the model summed it up");
    p.payload = std::move(forget);
    return p;
}

ProposedForget target(Target t) {
    ProposedForget f;
    f.target = t;
    return f;
}

class ForgetRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeNotes(dir, {seedNote(seedID(0xa1), QStringLiteral("Likes rowing")),
                         seedNote(seedID(0xb2, 1), QStringLiteral("Twin one")),
                         seedNote(seedID(0xb2, 2), QStringLiteral("Twin two")),
                         seedNote(seedID(0xc3), QStringLiteral("Old news"), MemoryStatus::archived)});
        memory = std::make_unique<MemoryStore>(dir.path(), clock);
        addItem(reference, seedItem(seedID(0xd1), QStringLiteral("academics"), QStringLiteral("Year plan")));
        addItem(reference,
                seedItem(seedID(0xd2), QStringLiteral("academics.courses"), QStringLiteral("Algebra")));
        addItem(reference,
                seedItem(seedID(0xd3), QStringLiteral("academics.deadlines"), QStringLiteral("Essay")));
        addItem(reference,
                seedItem(seedID(0xe4, 1), QStringLiteral("academicsx"), QStringLiteral("Not academics")));
        addItem(reference, seedItem(seedID(0xe4, 2), QStringLiteral("people"), QStringLiteral("Mara")));
        observations.add(seedObservation(seedID(0xf1), "2025-03-01T10:00:00Z", QStringLiteral("gym session"),
                                         {QStringLiteral("health")}));
        observations.add(seedObservation(seedID(0xf2), "2025-03-03T10:00:00Z", QStringLiteral("gym again"),
                                         {QStringLiteral("health")}));
        observations.add(
            seedObservation(seedID(0xf3), "2025-03-05T10:00:00Z", QStringLiteral("read a book")));
    }

    ForgetRequests::Resolution resolve(const ProposedForget& forget) {
        return ForgetRequests::resolve(forgetProposal(forget), *memory, reference, observations);
    }

    TempDataDir dir;
    FakeClock clock{at("2025-03-07T09:30:00Z")};
    std::unique_ptr<MemoryStore> memory;
    ReferenceMemoryStore reference{std::nullopt};
    ObservationStore observations{std::nullopt};
};

struct Resolved {
    const char* label;
    ProposedForget forget;
    QString description;
    QList<QUuid> ids;
};

TEST_F(ForgetRequestsTest, AResolvedRequestDescribesAndCapturesExactlyWhatItMatched) {
    ProposedForget upperNote = target(Target::note);
    upperNote.id = QStringLiteral("000000A1");
    ProposedForget item = target(Target::referenceItem);
    item.id = QStringLiteral("000000d2");
    ProposedForget section = target(Target::referenceSection);
    section.path = QStringLiteral("academics");
    ProposedForget oneItemSection = target(Target::referenceSection);
    oneItemSection.path = QStringLiteral("people");
    ProposedForget gymHealth = target(Target::observations);
    gymHealth.query = QStringLiteral("gym");
    gymHealth.tags = QStringList{QStringLiteral("health")};
    ProposedForget range = target(Target::observations);
    range.from = QStringLiteral("2025-03-04T00:00:00+01:00");
    range.to = QStringLiteral("2025-03-06T00:00:00.500Z");

    const QList<Resolved> cases{
        {"note by an upper-case short id",
         upperNote,
         QStringLiteral("Delete the memory note \"Likes rowing\""),
         {seedID(0xa1)}},
        {"reference item",
         item,
         QStringLiteral("Delete the reference item \"Algebra\" (academics.courses)"),
         {seedID(0xd2)}},
        {"section with its subsections, not academicsx",
         section,
         QStringLiteral("Delete 3 reference items under academics (the section itself stays)"),
         {seedID(0xd1), seedID(0xd2), seedID(0xd3)}},
        {"section with one item",
         oneItemSection,
         QStringLiteral("Delete 1 reference item under people (the section itself stays)"),
         {seedID(0xe4, 2)}},
        {"observations by text and tag, newest first",
         gymHealth,
         QStringLiteral("Delete 2 dated observations matching text \"gym\", tags [health]"),
         {seedID(0xf2), seedID(0xf1)}},
        {"observations in a time range",
         range,
         QStringLiteral("Delete 1 dated observation matching from 2025-03-04T00:00:00+01:00, to "
                        "2025-03-06T00:00:00.500Z"),
         {seedID(0xf3)}},
    };
    for (const Resolved& c : cases) {
        SCOPED_TRACE(c.label);
        const RuleProposal asked = forgetProposal(c.forget);
        const auto result = ForgetRequests::resolve(asked, *memory, reference, observations);
        ASSERT_TRUE(result.proposal) << result.refusal.toStdString();
        EXPECT_EQ(result.proposal->name, c.description);
        EXPECT_EQ(result.proposal->forget()->summary, c.description);
        QList<QUuid> ids = result.proposal->forget()->matchedIDs.value_or(QList<QUuid>());
        QList<QUuid> expected = c.ids;
        std::sort(ids.begin(), ids.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
        // Nothing else of the proposal changes: the short id stays the model's.
        RuleProposal rest = *result.proposal;
        rest.name = asked.name;
        rest.forget()->summary = asked.forget()->summary;
        rest.forget()->matchedIDs.reset();
        EXPECT_EQ(rest, asked);
    }
}

struct Refused {
    const char* label;
    std::optional<ProposedForget> forget;
    QString reason;
};

TEST_F(ForgetRequestsTest, AnUnresolvableRequestIsRefusedWithItsReason) {
    auto with = [](Target t, auto set) {
        ProposedForget f = target(t);
        set(f);
        return f;
    };
    const QList<Refused> cases{
        {"no forget request", std::nullopt, QStringLiteral("the forget request was malformed")},
        {"note without id", target(Target::note),
         QStringLiteral("which note? I need its [id:xxxxxxxx] from memory_find_notes")},
        {"note with an empty id, which would match anything",
         with(Target::note, [](ProposedForget& f) { f.id = QString(); }),
         QStringLiteral("which note? I need its [id:xxxxxxxx] from memory_find_notes")},
        {"note id wrapped in its brackets",
         with(Target::note, [](ProposedForget& f) { f.id = QStringLiteral("[id:000000a1]"); }),
         QStringLiteral("no memory note with id [id:000000a1]")},
        {"archived note", with(Target::note, [](ProposedForget& f) { f.id = QStringLiteral("000000c3"); }),
         QStringLiteral("no memory note with id 000000c3")},
        {"ambiguous note", with(Target::note, [](ProposedForget& f) { f.id = QStringLiteral("000000b2"); }),
         QStringLiteral("id 000000b2 matches more than one note \u2014 give me more characters")},
        {"item without id", target(Target::referenceItem),
         QStringLiteral(
             "which item? I need its [id:xxxxxxxx] from memory_read_section or memory_search_reference")},
        {"unknown item",
         with(Target::referenceItem, [](ProposedForget& f) { f.id = QStringLiteral("12345678"); }),
         QStringLiteral("no reference item with id 12345678")},
        {"ambiguous item",
         with(Target::referenceItem, [](ProposedForget& f) { f.id = QStringLiteral("000000E4"); }),
         QStringLiteral("id 000000E4 matches more than one item \u2014 give me more characters")},
        {"section without path", target(Target::referenceSection),
         QStringLiteral("which section? I need its path, e.g. academics.courses")},
        {"section with an empty path",
         with(Target::referenceSection, [](ProposedForget& f) { f.path = QString(); }),
         QStringLiteral("which section? I need its path, e.g. academics.courses")},
        {"empty section",
         with(Target::referenceSection, [](ProposedForget& f) { f.path = QStringLiteral("routines"); }),
         QStringLiteral("nothing is stored under routines")},
        {"observations without a filter", target(Target::observations),
         QStringLiteral("which observations? Give me a text, date-range, or tag filter")},
        {"observations with only an empty tag list",
         with(Target::observations, [](ProposedForget& f) { f.tags = QStringList(); }),
         QStringLiteral("which observations? Give me a text, date-range, or tag filter")},
        {"empty text filter, which would match everything",
         with(Target::observations, [](ProposedForget& f) { f.query = QStringLiteral(" "); }),
         QStringLiteral("the text filter is empty")},
        {"empty tag list beside a text",
         with(Target::observations,
              [](ProposedForget& f) {
                  f.query = QStringLiteral("gym");
                  f.tags = QStringList();
              }),
         QStringLiteral("the tag filter is empty")},
        {"blank tag",
         with(Target::observations,
              [](ProposedForget& f) {
                  f.tags = QStringList{QStringLiteral("health"), QString()};
              }),
         QStringLiteral("the tag filter holds an empty tag")},
        {"bare day as from",
         with(Target::observations,
              [](ProposedForget& f) {
                  f.query = QStringLiteral("gym");
                  f.from = QStringLiteral("2025-03-02");
              }),
         QStringLiteral("the from date 2025-03-02 is not an ISO-8601 date-time like 2025-05-01T00:00:00Z")},
        {"space instead of T in to",
         with(Target::observations, [](ProposedForget& f) { f.to = QStringLiteral("2025-03-02 10:00:00Z"); }),
         QStringLiteral(
             "the to date 2025-03-02 10:00:00Z is not an ISO-8601 date-time like 2025-05-01T00:00:00Z")},
        {"empty from", with(Target::observations, [](ProposedForget& f) { f.from = QString(); }),
         QStringLiteral("the from date is empty")},
        {"no match",
         with(Target::observations, [](ProposedForget& f) { f.query = QStringLiteral("swimming"); }),
         QStringLiteral("no observations match that filter")},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.label);
        RuleProposal asked = forgetProposal(c.forget.value_or(ProposedForget()));
        if (!c.forget)
            asked.payload = {};
        const auto result = ForgetRequests::resolve(asked, *memory, reference, observations);
        EXPECT_FALSE(result.proposal);
        EXPECT_EQ(result.refusal.toStdString(), c.reason.toStdString());
    }
}

TEST_F(ForgetRequestsTest, ExecutionDeletesOnlyWhatWasCapturedAndTellsWhatWentOrWasAlreadyGone) {
    auto resolvedForget = [&](ProposedForget f) {
        const auto result = resolve(f);
        EXPECT_TRUE(result.proposal) << result.refusal.toStdString();
        return result.proposal ? *result.proposal->forget() : f;
    };
    auto execute = [&](const ProposedForget& f) {
        return ForgetRequests::execute(f, *memory, reference, observations);
    };

    ProposedForget note = target(Target::note);
    note.id = QStringLiteral("000000a1");
    const ProposedForget rowing = resolvedForget(note);
    EXPECT_EQ(execute(rowing), QStringLiteral("Forgot the note \"Likes rowing\"."));
    EXPECT_EQ(memory->allNotes(true).size(), 3);
    EXPECT_EQ(execute(rowing), QStringLiteral("That note is already gone."));

    ProposedForget item = target(Target::referenceItem);
    item.id = QStringLiteral("000000d2");
    const ProposedForget algebra = resolvedForget(item);
    EXPECT_EQ(execute(algebra), QStringLiteral("Forgot the reference item \"Algebra\"."));
    EXPECT_EQ(execute(algebra), QStringLiteral("That reference item is already gone."));

    // An item stored under the section after the user saw the count stays.
    ProposedForget section = target(Target::referenceSection);
    section.path = QStringLiteral("academics");
    const ProposedForget academics = resolvedForget(section);
    addItem(reference, seedItem(seedID(0xd9), QStringLiteral("academics.exams"), QStringLiteral("Finals")));
    EXPECT_EQ(execute(academics), QStringLiteral("Forgot 2 items under academics."));
    EXPECT_EQ(reference.items(QStringLiteral("academics.exams")).size(), 1);
    EXPECT_EQ(reference.items(QStringLiteral("academicsx")).size(), 1);
    EXPECT_EQ(execute(academics), QStringLiteral("Nothing was stored under academics anymore."));
    section.path = QStringLiteral("people");
    EXPECT_EQ(execute(resolvedForget(section)), QStringLiteral("Forgot 1 item under people."));

    // Likewise an observation recorded after resolution that the filter would match now.
    ProposedForget gym = target(Target::observations);
    gym.query = QStringLiteral("gym");
    const ProposedForget gymSessions = resolvedForget(gym);
    observations.add(seedObservation(seedID(0xf9), "2025-03-06T10:00:00Z", QStringLiteral("gym late")));
    EXPECT_EQ(execute(gymSessions), QStringLiteral("Forgot 2 observations."));
    EXPECT_EQ(observations.count(), 2);
    EXPECT_EQ(execute(gymSessions), QStringLiteral("Those observations are already gone."));
    ProposedForget book = target(Target::observations);
    book.query = QStringLiteral("book");
    EXPECT_EQ(execute(resolvedForget(book)), QStringLiteral("Forgot 1 observation."));
}

TEST_F(ForgetRequestsTest, ExecutionRefusesARequestWithoutItsTargetOrItsCapturedIds) {
    const QList<std::pair<ProposedForget, QString>> cases{
        {target(Target::note), QStringLiteral("missing note id")},
        {target(Target::referenceItem), QStringLiteral("missing item id")},
        {target(Target::referenceSection), QStringLiteral("missing section path")},
        // Stored before resolution (or edited): there is nothing the user confirmed.
        {[] {
             ProposedForget f = target(Target::observations);
             f.query = QStringLiteral("gym");
             return f;
         }(),
         QStringLiteral("the forget request was never resolved")},
    };
    for (const auto& [forget, reason] : cases) {
        try {
            ForgetRequests::execute(forget, *memory, reference, observations);
            ADD_FAILURE() << "no error for " << reason.toStdString();
        } catch (const WriteError& e) {
            EXPECT_EQ(e.description(), reason);
        }
    }
    EXPECT_EQ(observations.count(), 3);
}

TEST(ForgetRequestsStaticTest, TimeBoundsReadOnlyAsInternetDateTimes) {
    EXPECT_EQ(Rfc3339::parse(QStringLiteral("2025-05-01T10:00:00Z")), at("2025-05-01T10:00:00Z"));
    EXPECT_EQ(Rfc3339::parse(QStringLiteral("2025-05-01T12:00:00.250+02:00")),
              at("2025-05-01T10:00:00Z").addMSecs(250));
    for (const QString& unreadable : {QStringLiteral("2025-05-01"), QStringLiteral("2025-05-01 10:00:00Z"),
                                      QStringLiteral(" 2025-05-01T10:00:00Z"), QString()})
        EXPECT_FALSE(Rfc3339::parse(unreadable)) << unreadable.toStdString();
    EXPECT_FALSE(Rfc3339::parse(std::nullopt));
}

TEST(ForgetRequestsStaticTest, TheObservationFilterQuotesWhatTheModelWrote) {
    ProposedForget f = target(Target::observations);
    f.query = QStringLiteral("gym");
    f.tags = QStringList{QStringLiteral("health")};
    EXPECT_EQ(ForgetRequests::describeObservationFilter(f), QStringLiteral("text \"gym\", tags [health]"));
    f.from = QStringLiteral("last tuesday");
    f.to = QStringLiteral("2025-03-01T00:00:00Z");
    f.tags = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(ForgetRequests::describeObservationFilter(f),
              QStringLiteral("text \"gym\", from last tuesday, to 2025-03-01T00:00:00Z, tags [a, b]"));
    f.tags = QStringList();
    f.query.reset();
    EXPECT_EQ(ForgetRequests::describeObservationFilter(f),
              QStringLiteral("from last tuesday, to 2025-03-01T00:00:00Z"));
}

TEST(ForgetRequestsStaticTest, CapturedIdsSurviveTheProposalsFile) {
    ProposedForget f = target(Target::referenceSection);
    f.path = QStringLiteral("people");
    f.matchedIDs = QList<QUuid>{seedID(1), seedID(2)};
    const RuleProposal stored = forgetProposal(f);
    EXPECT_EQ(RuleProposal::fromJson(stored.toJson()), stored);

    // A request stored before it was resolved has none, and none is written.
    f.matchedIDs.reset();
    const QJsonObject unresolved = f.toJson().toObject();
    EXPECT_FALSE(unresolved.contains(QStringLiteral("matchedIDs")));
    EXPECT_EQ(ProposedForget::fromJson(unresolved), f);
}

} // namespace
} // namespace wobblefen::test
