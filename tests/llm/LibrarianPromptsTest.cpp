#include "llm/Prompts.h"

#include "core/JSONValue.h"
#include "records/MemoryCategory.h"
#include "records/MemoryKind.h"
#include "records/MemorySource.h"

#include <QRegularExpression>
#include <QSet>

#include "PromptText.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

const QStringList kPaths{QStringLiteral("academics.professors"), QStringLiteral("academics.courses")};

// The JSON shape a prompt asks for: everything after `heading`, minus the trailing "nothing new" line.
JSONValue replyShape(const QString& prompt, const QString& heading) {
    const qsizetype at = prompt.indexOf(heading);
    EXPECT_NE(at, -1) << s(heading);
    QString shape = prompt.mid(at + heading.size());
    const qsizetype nothingNew = shape.indexOf(QStringLiteral("\nIf truly nothing new: "));
    if (nothingNew != -1)
        shape.truncate(nothingNew);
    return JSONValue::parse(shape.toUtf8());
}

QSet<QString> keys(const JSONValue& object) {
    QSet<QString> names;
    for (const auto& [key, value] : object.toObject())
        names << key;
    return names;
}

QSet<QString> set(std::initializer_list<const char*> names) {
    QSet<QString> out;
    for (const char* name : names)
        out << QString::fromLatin1(name);
    return out;
}

// The fields the librarian's reader takes from each array of an extraction reply.
const QSet<QString> kNoteFields =
    set({"text", "category", "kind", "source", "confidence", "isTemporary", "expiresInHours"});
const QSet<QString> kObservationFields =
    set({"summary", "observedFacts", "inference", "uncertainty", "source", "tags"});
const QSet<QString> kReferenceItemFields = set({"path", "title", "summary", "details"});
const QSet<QString> kSectionFields = set({"path", "title", "summary"});

TEST(ExtractionPrompt, ReplyShapeIsTheReadersContract) {
    const QString prompt = Prompts::extraction(QStringLiteral("user: hi"), QStringLiteral("In Firefox."),
                                               QString(), true, kPaths, {});
    const JSONValue shape = replyShape(
        prompt, QStringLiteral("Return ONLY JSON in this exact shape (omit keys with nothing to add):\n"));
    ASSERT_TRUE(shape.isObject());
    EXPECT_EQ(keys(shape), set({"notes", "observations", "referenceItems", "proposedSections"}));
    EXPECT_EQ(keys(shape[QStringLiteral("notes")].toArray().at(0)), kNoteFields);
    EXPECT_EQ(keys(shape[QStringLiteral("observations")].toArray().at(0)), kObservationFields);
    EXPECT_EQ(keys(shape[QStringLiteral("referenceItems")].toArray().at(0)), kReferenceItemFields);
    EXPECT_TRUE(
        shape[QStringLiteral("referenceItems")].toArray().at(0)[QStringLiteral("details")].isObject());
    EXPECT_EQ(keys(shape[QStringLiteral("proposedSections")].toArray().at(0)), kSectionFields);
    const JSONValue note = shape[QStringLiteral("notes")].toArray().at(0);
    EXPECT_TRUE(note[QStringLiteral("confidence")].isNumber());
    EXPECT_TRUE(note[QStringLiteral("isTemporary")].isBool());
    EXPECT_TRUE(note[QStringLiteral("expiresInHours")].isNumber());
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("\nIf truly nothing new: {\"notes\":[]}")));
    // The shape's lines after the first begin with one space.
    EXPECT_TRUE(prompt.contains(QStringLiteral("}],\n \"observations\":[")));
}

TEST(ExtractionPrompt, PlaceholdersAndSections) {
    const QString prompt =
        Prompts::extraction(QStringLiteral("user: i have a quiz friday"), QStringLiteral("In Zotero."),
                            QString(), true, {}, {AssistantRole::accountabilityPartner});
    EXPECT_TRUE(prompt.startsWith(QStringLiteral(
        "You are the private memory librarian behind the user's wobbler. Extract useful memory from a "
        "personal-companion conversation. Return JSON only.\n\nMemory is well under its size budget, so be "
        "GENEROUS:\n")));
    EXPECT_TRUE(
        prompt.contains(QStringLiteral("Use an EXISTING path from this list: (none yet). If none fits, use "
                                       "\"misc\" or propose a new section via proposedSections.\n\nHard "
                                       "rules:\n- Never create or activate behavioral rules.\n")));
    EXPECT_TRUE(
        prompt.contains(QStringLiteral("Existing memory (avoid duplicates):\n(empty)\n\nCurrent situation:\n"
                                       "In Zotero.\n\nConversation window:\nuser: i have a quiz friday\n\n"
                                       "Return ONLY JSON")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Learning journey")));

    const QString tutor =
        Prompts::extraction(QStringLiteral("w"), QStringLiteral("s"), QStringLiteral("Likes tea."), false,
                            kPaths, {AssistantRole::tutor});
    EXPECT_TRUE(tutor.contains(QStringLiteral("Use an EXISTING path from this list: academics.professors, "
                                              "academics.courses. If none fits, use \"misc\" or "
                                              "propose a new section via proposedSections.\n\nLearning "
                                              "journey (the tutor role is on): in addition to the "
                                              "above,")));
    EXPECT_TRUE(tutor.contains(QStringLiteral("misconceptions under learning.struggles.\nHard rules:\n")));
    EXPECT_TRUE(tutor.contains(QStringLiteral("Existing memory (avoid duplicates):\nLikes tea.\n\n")));
    EXPECT_TRUE(tutor.contains(QStringLiteral(
        "Return JSON only.\n\nMemory is approaching its size budget, so be a little more selective: still "
        "capture "
        "clear preferences, corrections, goals, events, and personal facts, but skip pure filler.\n\nYou may "
        "produce THREE kinds of output:\n\n1. notes — durable personal memory, one short sentence each.\n")));
}

TEST(ExtractionPrompt, VocabularyLines) {
    const QString prompt = Prompts::extraction(QString(), QString(), QString(), true, kPaths, {});
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n   Categories: preferences (how the user likes to be "
                                               "coached — highest value), currentContext (life "
                                               "circumstances, workload, routines), goals, aspirations, "
                                               "history, journeys (topic-scoped running threads), "
                                               "misc.\n   Kinds: fact, preference, goal, event, pattern, "
                                               "inference, correction, strategy.\n   Sources: "
                                               "explicitUser (the user stated it), systemObserved (grounded "
                                               "in observed activity), librarianSynthesis "
                                               "(your synthesis).\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("use kind=inference with confidence below 0.7")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("as kind=correction with direct wording")));
    EXPECT_TRUE(
        prompt.contains(QStringLiteral("under category=journeys so they stay in resident memory and can "
                                       "surface as natural callbacks")));
    EXPECT_TRUE(prompt.contains(QStringLiteral(
        "Record what occurred WITHOUT inventing causality: put interpretation in \"inference\" and doubt in "
        "\"uncertainty\", never blend them into facts.")));
    EXPECT_TRUE(
        prompt.contains(QStringLiteral("Tag class-related observations with the course code (lowercase, e.g. "
                                       "\"psyc-2010\") so a class's history can be pulled up by tag.")));
}

// The words the prompts offer are exactly the stored names the reader accepts.
TEST(ExtractionPrompt, VocabularyIsTheMemoryNoteEnumerations) {
    const QString prompt = Prompts::extraction(QString(), QString(), QString(), true, kPaths, {});
    const auto listed = [&](const QString& heading) {
        const qsizetype at = prompt.indexOf(QStringLiteral("\n   ") + heading + QStringLiteral(": "));
        EXPECT_NE(at, -1) << s(heading);
        const qsizetype start = at + heading.size() + 6;
        QString line = prompt.mid(start, prompt.indexOf(QLatin1Char('\n'), start) - start);
        line.chop(1);                                                    // the full stop
        line.remove(QRegularExpression(QStringLiteral(" \\([^)]*\\)"))); // the glosses
        QStringList words;
        for (const QString& item : line.split(QStringLiteral(", ")))
            words << item.section(QLatin1Char(' '), 0, 0);
        return words;
    };
    QSet<QString> categories;
    for (const MemoryCategory category : allEnumValues<MemoryCategory>())
        categories << enumName(category);
    const QStringList promptCategories = listed(QStringLiteral("Categories"));
    EXPECT_EQ(QSet<QString>(promptCategories.begin(), promptCategories.end()), categories);
    EXPECT_EQ(promptCategories.size(), 7);

    QStringList kinds;
    for (const MemoryKind kind : allEnumValues<MemoryKind>()) {
        if (kind != MemoryKind::unresolvedIntent)
            kinds << enumName(kind);
    }
    EXPECT_EQ(listed(QStringLiteral("Kinds")), kinds);

    for (const QString& source : listed(QStringLiteral("Sources")))
        EXPECT_TRUE(enumFromName<MemorySource>(source)) << s(source);
    EXPECT_EQ(listed(QStringLiteral("Sources")).size(), 3);

    for (const QString& text : {prompt, Prompts::cleanup(QString())}) {
        const qsizetype at = text.indexOf(QStringLiteral("{\"notes\":[{"));
        const JSONValue note = JSONValue::parse(text.mid(at).section(QStringLiteral("}],"), 0, 0).toUtf8() +
                                                "}]}")[QStringLiteral("notes")]
                                   .toArray()
                                   .at(0);
        EXPECT_TRUE(enumFromName<MemoryCategory>(note[QStringLiteral("category")].toString()));
        EXPECT_TRUE(enumFromName<MemoryKind>(note[QStringLiteral("kind")].toString()));
        EXPECT_TRUE(enumFromName<MemorySource>(note[QStringLiteral("source")].toString()));
    }
}

TEST(MeetingNotesPrompt, ShapeHasNoSourceFields) {
    const QString prompt =
        Prompts::meetingNotesExtraction(QStringLiteral("## Exam\n[03:10] Midterm on March 6"),
                                        QStringLiteral("PSYC 2010 lecture"), QString(), false, {});
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are the private memory librarian behind the user's "
                                                 "wobbler. Extract useful memory about the user from "
                                                 "the final notes of a recorded meeting (PSYC 2010 lecture). "
                                                 "Return JSON only.\n\nMemory is approaching its "
                                                 "size budget")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Sources:")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Current situation")));
    EXPECT_TRUE(prompt.contains(QStringLiteral(
        "Use an EXISTING path from this list: (none yet). If none fits, use \"misc\" or propose a new "
        "section via "
        "proposedSections. Put dates, codes, and other structured values in \"details\".\n\nHard rules:\n")));
    EXPECT_TRUE(
        prompt.contains(QStringLiteral("Existing memory (avoid duplicates):\n(empty)\n\nMeeting notes:\n## "
                                       "Exam\n[03:10] Midterm on March 6\n\nReturn ONLY JSON")));

    const JSONValue shape = replyShape(
        prompt, QStringLiteral("Return ONLY JSON in this exact shape (omit keys with nothing to add):\n"));
    ASSERT_TRUE(shape.isObject());
    EXPECT_EQ(keys(shape), set({"notes", "observations", "referenceItems", "proposedSections"}));
    QSet<QString> notesWithoutSource = kNoteFields;
    notesWithoutSource.remove(QStringLiteral("source"));
    QSet<QString> observationsWithoutSource = kObservationFields;
    observationsWithoutSource.remove(QStringLiteral("source"));
    EXPECT_EQ(keys(shape[QStringLiteral("notes")].toArray().at(0)), notesWithoutSource);
    EXPECT_EQ(keys(shape[QStringLiteral("observations")].toArray().at(0)), observationsWithoutSource);
    EXPECT_EQ(keys(shape[QStringLiteral("referenceItems")].toArray().at(0)), kReferenceItemFields);
    EXPECT_EQ(keys(shape[QStringLiteral("proposedSections")].toArray().at(0)), kSectionFields);

    const QString generous =
        Prompts::meetingNotesExtraction(QString(), QString(), QStringLiteral("x"), true, kPaths);
    EXPECT_TRUE(generous.contains(
        QStringLiteral("- Keep small personal facts, preferences, reactions, decisions, plans, "
                       "and dated context that surfaced in the meeting.\n\nYou may "
                       "produce THREE kinds of output:")));
    EXPECT_TRUE(
        generous.contains(QStringLiteral("list: academics.professors, academics.courses. If none fits")));
}

TEST(DailyCloseoutPrompt, PlaceholdersJoinsAndShape) {
    const QString empty =
        Prompts::dailyCloseout(QStringLiteral("2026-07-28"), QString(), QString(), QString(), {});
    EXPECT_TRUE(
        empty.startsWith(QStringLiteral("You are the private memory librarian behind the user's wobbler, "
                                        "closing out one daily session (2026-07-28). Return JSON only.\n\n"
                                        "Produce:\n- dailySummary: ")));
    EXPECT_TRUE(
        empty.contains(QStringLiteral("Do not invent causality. Do not promote one unusual day into a stable "
                                      "behavior.\n\nAlready-open unfinished "
                                      "intent: (none tracked)\n\nToday's observations:\n(none)\n\nToday's "
                                      "activity summary:\n(unavailable)\n\n"
                                      "Today's conversation:\n(none)\n\nReturn ONLY JSON:\n")));
    EXPECT_TRUE(empty.contains(
        QStringLiteral("Kinds: goal, task, decision, waitingState, project, proposal, other.")));

    const QString full = Prompts::dailyCloseout(QStringLiteral("2026-07-28"), QStringLiteral("user: done"),
                                                QStringLiteral("tired"), QStringLiteral("3h Zotero"),
                                                {QStringLiteral("Finish essay"), QStringLiteral("Email TA")});
    EXPECT_TRUE(
        full.contains(QStringLiteral("intent: Finish essay; Email TA\n\nToday's observations:\ntired\n\n"
                                     "Today's activity summary:\n3h Zotero\n\nToday's conversation:\nuser: "
                                     "done\n\n")));

    const JSONValue shape = replyShape(full, QStringLiteral("Return ONLY JSON:\n"));
    EXPECT_EQ(keys(shape), set({"dailySummary", "chronologicalHighlights", "unfinishedIntent"}));
    EXPECT_EQ(keys(shape[QStringLiteral("unfinishedIntent")].toArray().at(0)), set({"text", "kind"}));
    EXPECT_TRUE(shape[QStringLiteral("chronologicalHighlights")].isArray());
}

TEST(WeeklyRollupPrompt, DailiesInsertedUnchanged) {
    const QString prompt = Prompts::weeklyRollup(QString());
    EXPECT_TRUE(prompt.contains(QStringLiteral("Daily summaries (chronological):\n\n\nReturn ONLY JSON:\n")));
    const JSONValue shape = replyShape(prompt, QStringLiteral("Return ONLY JSON:\n"));
    EXPECT_EQ(keys(shape), set({"summary", "chronologicalHighlights", "unresolvedIntent"}));
    EXPECT_TRUE(shape[QStringLiteral("unresolvedIntent")].toArray().at(0).isString());
    EXPECT_TRUE(
        prompt.startsWith(QStringLiteral("You are the private memory librarian behind the user's wobbler, "
                                         "summarizing one week of daily summaries.")));
}

TEST(CleanupPrompt, StoreAndShape) {
    const QString prompt = Prompts::cleanup(QStringLiteral("{\"notes\":[]}"));
    EXPECT_TRUE(
        prompt.startsWith(QStringLiteral("You are the private memory hygiene librarian behind the user's "
                                         "wobbler.\n\nClean and organize the user's memory notes.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("observed on different days.\n\nCurrent memory store JSON:\n"
                                               "{\"notes\":[]}\n\nReturn ONLY JSON in this exact shape:\n")));
    const qsizetype goals = prompt.indexOf(QStringLiteral("\n\nGoals:\n"));
    const qsizetype patterns = prompt.indexOf(QStringLiteral("\n\nPatterns: "));
    ASSERT_NE(goals, -1);
    ASSERT_NE(patterns, -1);
    const QStringList goalLines = prompt.mid(goals + 9, patterns - goals - 9).split(QLatin1Char('\n'));
    EXPECT_EQ(goalLines.size(), 10);
    EXPECT_TRUE(
        goalLines.contains(QStringLiteral("- Retain uncertainty; never promote an inference to a fact.")));
    EXPECT_TRUE(goalLines.contains(
        QStringLiteral("- Never weaken an explicit user statement into a vague inference.")));
    EXPECT_TRUE(
        goalLines.contains(QStringLiteral("- Never extend expired temporary state; drop expired temporary "
                                          "notes.")));
    EXPECT_EQ(s(goalLines.last()),
              "- Patterns may be descriptive only. Never create prescriptive behavioral rules.");

    const JSONValue shape = replyShape(prompt, QStringLiteral("Return ONLY JSON in this exact shape:\n"));
    EXPECT_EQ(keys(shape), set({"notes", "patterns"}));
    EXPECT_EQ(keys(shape[QStringLiteral("notes")].toArray().at(0)), kNoteFields);
    EXPECT_EQ(keys(shape[QStringLiteral("patterns")].toArray().at(0)),
              set({"text", "confidence", "evidenceNoteTexts"}));
}

} // namespace
