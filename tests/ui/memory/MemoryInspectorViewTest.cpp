// The memory inspector against the coordinator's real memory stores: its sections, texts and
// formats, its actions, and how it follows the coordinator's republishes.
#include "MemoryScreensFixture.h"

#include "chat/ChatService.h"
#include "core/Async.h"
#include "core/DisplayDates.h"
#include "librarian/LibrarianService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "support/FakeModelServer.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "ui/kit/StampedButton.h"
#include "ui/meetings/MeetingNotesSheet.h"
#include "ui/memory/CorrectNoteSheet.h"
#include "ui/memory/MemoryInspectorView.h"
#include "ui/memory/MemoryScreenTexts.h"
#include "ui/memory/PeriodDetailView.h"
#include "ui/memory/ReferenceSectionView.h"

#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

namespace wobblefen::test {
namespace {

class MemoryInspectorViewTest : public MemoryScreensTest {
protected:
    MemoryInspectorView* open() {
        auto* view = new MemoryInspectorView(*sheets, dialogs, presenter.get());
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->open();
        settle();
        return view;
    }

    static MemoryListSection* section(const MemoryInspectorView* view, const char* name) {
        return view->findChild<MemoryListSection*>(QString::fromLatin1(name));
    }

    // The category section of the note list.
    static MemoryListSection* notes(const MemoryInspectorView* view, MemoryCategory category) {
        for (MemoryListSection* s : view->sections())
            if (s->objectName() == "notesSection" && s->property("category").toString() == enumName(category))
                return s;
        return nullptr;
    }

    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
};

TEST_F(MemoryInspectorViewTest, FreshMemoryShowsTheSessionAndEveryEmptySectionInOrder) {
    startSession();
    MemoryInspectorView* view = open();

    QStringList headers;
    for (const MemoryListSection* s : shownSections(view))
        headers << headerText(s);
    EXPECT_EQ(headers, (QStringList{"Reference memory (table of contents \u2014 tap to open a section)",
                                    "Observations (chronological archive, newest first)", "Meeting notes",
                                    "Daily summaries", "Weekly summaries"}));
    EXPECT_EQ(view->findChild<QLabel*>("residentMemoryLine")->text(),
              MemoryScreenTexts::residentMemoryLine(coordinator->memoryTokenEstimate()));

    // The session rows, then the rollover button.
    QStringList session;
    for (const QLabel* label : view->findChild<QWidget*>("sessionSection")->findChildren<QLabel*>())
        if (label->isVisibleTo(view))
            session << label->text();
    const QString started = DisplayDates::shortTime(coordinator->activeDailySession()->startedAt);
    EXPECT_EQ(session, (QStringList{"Daily session", "Active since", "2025-03-07 " + started, "Turns today",
                                    "0", "Chat buffer", "last 30 messages"}));
    EXPECT_TRUE(view->findChild<QAbstractButton*>("startNewSessionButton")->isVisibleTo(view));

    // Every built-in reference section at (0), without a date; the empty texts of the rest.
    const MemoryListSection* reference = section(view, "referenceSection");
    ASSERT_EQ(reference->column()->rows().size(), ReferenceMemoryStore::fixedSections().size());
    for (const QWidget* row : reference->column()->rows()) {
        EXPECT_TRUE(rowTexts(row).first().endsWith(" (0)")) << rowTexts(row).join('|').toStdString();
        EXPECT_EQ(row->findChild<QLabel*>("referenceUpdated"), nullptr);
    }
    EXPECT_EQ(emptyText(reference), QString());
    EXPECT_EQ(emptyText(section(view, "observationsSection")),
              "None yet \u2014 the librarian records meaningful dated observations as you chat.");
    EXPECT_EQ(emptyText(section(view, "meetingsSection")),
              "None yet \u2014 record a Zoom call from the chat header.");
    EXPECT_EQ(emptyText(section(view, "dailySummariesSection")), "Created at each session rollover.");
    EXPECT_EQ(emptyText(section(view, "weeklySummariesSection")),
              "Created once a week of daily summaries exists. Raw observations are always kept.");
}

TEST_F(MemoryInspectorViewTest, RowsShowTheirRecordsInTheFixedFormats) {
    // Meetings: minutes rounded half away from zero, at least 1; only the exact raw values are known.
    struct MeetingCase {
        const char* target;
        qint64 seconds;
        MeetingRecord::Status status;
        const char* started;
        QString line;
        QString status_;
    };
    const MeetingCase meetings[] = {
        {"zoom", 0, MeetingRecord::Status::recording, "2025-03-06T10:00:00Z", "Zoom call \u00B7 1 min",
         "recording"},
        {"zoom", 20, MeetingRecord::Status::processing, "2025-03-06T09:00:00Z", "Zoom call \u00B7 1 min",
         "processing"},
        {"youtube", 89, MeetingRecord::Status::done, "2025-03-06T08:00:00Z", "Browser video \u00B7 1 min",
         "Notes ready"},
        {"Zoom", 90, MeetingRecord::Status::failed, "2025-03-06T07:00:00Z", "Teams \u00B7 2 min", "failed"},
        {"meet", 150, MeetingRecord::Status::done, "2025-03-06T06:00:00Z", "Teams \u00B7 3 min",
         "Notes ready"},
    };
    for (const MeetingCase& m : meetings)
        addMeeting(QString::fromLatin1(m.target), m.seconds, m.status, m.started);

    addPattern("Studies late before exams", 0.66);
    addPattern("Skips breakfast on Mondays", 1.0);
    addNote("Working on the thesis draft", MemoryCategory::currentContext, "2025-03-05T10:00:00Z",
            MemoryKind::goal, MemorySource::explicitUser);

    DatedObservation o;
    o.id = QUuid::createUuid();
    o.occurredAt = at("2025-03-04T18:30:00Z");
    o.recordedAt = o.occurredAt;
    o.summary = QStringLiteral("Planned the week");
    o.observedFacts = {QStringLiteral("wrote a list"), QStringLiteral("set two alarms")};
    o.inference = QString();
    o.tags = {QStringLiteral("planning"), QStringLiteral("week")};
    o.source = ObservationSource::intervention;
    coordinator->observations().add(o);
    coordinator->refresh(clock->now());

    MemoryInspectorView* view = open();

    const MemoryListSection* meetingList = section(view, "meetingsSection");
    ASSERT_EQ(meetingList->column()->rows().size(), std::size(meetings));
    for (qsizetype i = 0; i < qsizetype(std::size(meetings)); ++i) {
        SCOPED_TRACE(i);
        const QDateTime started = at(meetings[i].started);
        EXPECT_EQ(rows(meetingList)[i],
                  (QStringList{DisplayDates::abbreviatedDateTime(started) + " \u00B7 " + meetings[i].line,
                               meetings[i].status_}));
    }

    const QList<QStringList> patterns = rows(section(view, "patternsSection"));
    ASSERT_EQ(patterns.size(), 2);
    EXPECT_EQ(patterns[0][1], "evidence: 2 \u00B7 confidence 0.7 \u00B7 since Mar 1, 2025");
    EXPECT_EQ(patterns[1][1], "evidence: 2 \u00B7 confidence 1.0 \u00B7 since Mar 1, 2025");

    // CURRENT CONTEXT (1), then HISTORY (the patterns' notes), and no header for the empty ones.
    QStringList headers;
    for (const MemoryListSection* s : shownSections(view))
        if (s->objectName() == "notesSection")
            headers << headerText(s);
    EXPECT_EQ(headers, (QStringList{"CURRENT CONTEXT (1)", "HISTORY (4)"}));
    EXPECT_EQ(rows(notes(view, MemoryCategory::currentContext)).first(),
              (QStringList{"Working on the thesis draft",
                           "goal \u00B7 you said \u00B7 seen 1x \u00B7 Mar 5, 2025", "Correct", "Delete"}));

    // Observations start collapsed; open, an empty inference still has its line.
    QWidget* observation = section(view, "observationsSection")->column()->rows().first();
    EXPECT_EQ(rowTexts(observation),
              (QStringList{"Planned the week",
                           DisplayDates::abbreviatedDateTime(o.occurredAt) + " \u00B7 Proactive message"}));
    click(observation, "observationToggle");
    EXPECT_EQ(rowTexts(observation).mid(2),
              (QStringList{"Facts: wrote a list; set two alarms",
                           "Inference (not established): ", "Tags: planning, week", "Delete"}));

    // The figures in the header line are fixed text.
    EXPECT_EQ(
        MemoryScreenTexts::residentMemoryLine(12345),
        "Resident memory \u2248 12345 tokens (soft 6000, cap 10000 \u2014 cleanup only under real token "
        "pressure)");
}

TEST_F(MemoryInspectorViewTest, ConfirmAndRejectMoveOrDropAProposedSection) {
    reference().proposeSection("hobbies.climbing", "Climbing", "Gyms, grades and partners");
    reference().proposeSection("hobbies.chess", "Chess", "Openings being learnt");
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();
    const MemoryListSection* proposed = section(view, "proposedSectionsSection");
    ASSERT_TRUE(proposed->isVisibleTo(view));
    EXPECT_EQ(rows(proposed).first(), (QStringList{"Climbing \u2014 hobbies.climbing",
                                                   "Gyms, grades and partners", "Confirm", "Reject"}));

    click(rowWith(proposed, "Climbing \u2014 hobbies.climbing"), "confirmSectionButton");
    settle();
    EXPECT_NE(rowWith(section(view, "referenceSection"), "Climbing (0)"), nullptr);
    EXPECT_EQ(rows(proposed).size(), 1);

    click(rowWith(proposed, "Chess \u2014 hobbies.chess"), "rejectSectionButton");
    settle();
    EXPECT_FALSE(proposed->isVisibleTo(view)) << "no proposals left: no header either";
    EXPECT_TRUE(reference().proposedSections().isEmpty());
    EXPECT_EQ(rowWith(section(view, "referenceSection"), "Chess (0)"), nullptr);
}

TEST_F(MemoryInspectorViewTest, DeleteRemovesAPatternANoteOrAnObservation) {
    const PatternNote pattern = addPattern("Studies late before exams", 0.7);
    const QUuid note = addNote("Likes oat milk", MemoryCategory::preferences);
    const DatedObservation observation = addObservation("Went to the gym", "2025-03-06T07:00:00Z");
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();

    click(section(view, "patternsSection")->column()->rows().first(), "deletePatternButton");
    click(rowWith(notes(view, MemoryCategory::preferences), "Likes oat milk"), "deleteNoteButton");
    QWidget* row = section(view, "observationsSection")->column()->rows().first();
    click(row, "observationToggle");
    click(row, "deleteObservationButton");
    settle();

    EXPECT_TRUE(memory().allPatterns().isEmpty());
    const QList<MemoryNote> left = memory().allNotes(true);
    EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                             [&](const MemoryNote& n) { return n.id == note || n.id == pattern.id; }));
    EXPECT_TRUE(coordinator->observations().observations().isEmpty());
    EXPECT_FALSE(section(view, "patternsSection")->isVisibleTo(view));
    EXPECT_FALSE(notes(view, MemoryCategory::preferences)->isVisibleTo(view));
    EXPECT_EQ(emptyText(section(view, "observationsSection")),
              "None yet \u2014 the librarian records meaningful dated observations as you chat.");
}

TEST_F(MemoryInspectorViewTest, ACorrectionIsStoredTrimmedInPlaceAsTheUsersOwnWords) {
    addNote("Lives in Leeds", MemoryCategory::history);
    const QUuid id = addNote("Studies biology", MemoryCategory::history);
    addNote("Has a sister", MemoryCategory::history);
    const qsizetype position = [&] {
        const QList<MemoryNote> all = memory().allNotes(false);
        return std::find_if(all.begin(), all.end(), [&](const MemoryNote& n) { return n.id == id; }) -
               all.begin();
    }();
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();
    const MemoryListSection* history = notes(view, MemoryCategory::history);

    // Correct, Cancel, then Correct on another note: that note's text, not the abandoned edit.
    click(rowWith(history, "Lives in Leeds"), "correctNoteButton");
    auto* sheet = qobject_cast<CorrectNoteSheet*>(view->openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), CorrectNoteSheet::kInspectorSize);
    EXPECT_EQ(sheet->editor()->toPlainText(), "Lives in Leeds");
    sheet->editor()->setPlainText("Lives in York");
    sheet->cancelButton()->click();
    settle();
    EXPECT_FALSE(view->correctingNote().has_value());
    click(rowWith(history, "Studies biology"), "correctNoteButton");
    sheet = qobject_cast<CorrectNoteSheet*>(view->openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->editor()->toPlainText(), "Studies biology");

    // Blank text keeps Save disabled; words with blanks around them are stored trimmed.
    sheet->editor()->setPlainText("  \n\t ");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->editor()->setPlainText("\n  Studies marine biology  \n");
    sheet->saveButton()->click();
    settle();

    EXPECT_FALSE(view->correctingNote().has_value());
    const QList<MemoryNote> all = memory().allNotes(false);
    ASSERT_GT(all.size(), position);
    EXPECT_EQ(all[position].id, id);
    EXPECT_EQ(all[position].text, "Studies marine biology");
    EXPECT_EQ(all[position].kind, MemoryKind::correction);
    EXPECT_EQ(all[position].source, MemorySource::explicitUser);
    EXPECT_EQ(all[position].category, MemoryCategory::history);
    EXPECT_NE(rowWith(history, "Studies marine biology"), nullptr);
}

TEST_F(MemoryInspectorViewTest, RowsOpenTheirDetailSheetsOneAtATime) {
    const PeriodSummary day = store(period(PeriodType::day, "2025-03-05T00:00:00Z", "2025-03-05T23:59:59Z",
                                           QStringLiteral("A quiet day of reading.")));
    const MeetingRecord meeting = addMeeting("zoom", 600);
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();

    qobject_cast<QAbstractButton*>(section(view, "referenceSection")->column()->rows().first())->click();
    auto* reference = qobject_cast<ReferenceSectionView*>(view->openSheet());
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(view->selectedSectionPath(), coordinator->tocEntries().first().path);
    reference->close();
    settle();
    EXPECT_FALSE(view->selectedSectionPath().has_value());

    qobject_cast<QAbstractButton*>(section(view, "dailySummariesSection")->column()->rows().first())->click();
    ASSERT_NE(qobject_cast<PeriodDetailView*>(view->openSheet()), nullptr);
    EXPECT_EQ(view->selectedPeriod(), day);
    view->openSheet()->close();
    settle();
    EXPECT_FALSE(view->selectedPeriod().has_value());

    qobject_cast<QAbstractButton*>(section(view, "meetingsSection")->column()->rows().first())->click();
    ASSERT_NE(qobject_cast<MeetingNotesSheet*>(view->openSheet()), nullptr);
    EXPECT_EQ(view->selectedMeeting(), meeting);
    view->openSheet()->close();
    settle();
    EXPECT_FALSE(view->selectedMeeting().has_value());
}

TEST_F(MemoryInspectorViewTest, DeleteAllAsksFirstAndActsOnlyThroughTheDialogsAction) {
    startSession();
    addNote("Likes oat milk", MemoryCategory::preferences);
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();

    view->findChild<QAbstractButton*>("deleteAllMemoryButton")->click();
    settle();
    ASSERT_TRUE(view->showDeleteConfirm());
    QMessageBox* box = view->deleteConfirmation();
    EXPECT_EQ(box->text(), "Delete all memory?");
    EXPECT_TRUE(box->informativeText().startsWith("This permanently deletes everything the app remembers"));
    box->findChild<QAbstractButton*>("cancelDeleteAllButton")->click();
    settle();
    EXPECT_FALSE(view->showDeleteConfirm());
    EXPECT_TRUE(sheets->operations.isEmpty());
    EXPECT_EQ(memory().allNotes(false).size(), 1);

    view->findChild<QAbstractButton*>("deleteAllMemoryButton")->click();
    settle();
    view->deleteConfirmation()->findChild<QAbstractButton*>("confirmDeleteAllButton")->click();
    QTRY_VERIFY(memory().allNotes(true).isEmpty());
    settle();
    EXPECT_EQ(sheets->operations, QStringList{"deleteAllMemory"});
    ASSERT_TRUE(coordinator->activeDailySession().has_value());
    EXPECT_FALSE(notes(view, MemoryCategory::preferences)->isVisibleTo(view));
    EXPECT_TRUE(view->findChild<QWidget*>("sessionSection")->findChild<QLabel*>("sessionValue"));
}

// The rollover button goes to the coordinator, whose librarian closes the day on the model server;
// the coordinator republishes by itself and the inspector follows.
TEST_F(MemoryInspectorViewTest, TheRolloverButtonClosesTheDayAndShowsTheNewSession) {
    FakeModelServer server;
    QNetworkAccessManager network;
    LibrarianCollaborators collaborators;
    const LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                         .baseURL = server.baseURL(),
                                         .modelID = QStringLiteral("librarian-model"),
                                         .apiKey = QStringLiteral("sk-lib")};
    std::shared_ptr<LLMProvider> provider =
        std::make_shared<OpenAICompatibleProvider>(configuration, &network);
    collaborators.providerProvider = [provider] { return readyTask(provider); };
    collaborators.observations = &coordinator->observations();
    collaborators.reference = &coordinator->reference();
    coordinator->librarian().configure(std::move(collaborators));
    startSession();
    const QUuid first = coordinator->sessions().activeSession()->id;
    coordinator->chat().addNote(QStringLiteral("we spoke about the lab"), std::nullopt);
    runTask(coordinator->afterChatTurn());
    server.replyStream(
        SseTranscript()
            .text(R"({"notes":[],"observations":[],"referenceItems":[],"proposedSections":[]})")
            .done());
    server.replyStream(
        SseTranscript()
            .text(R"({"summary":"Talked about the lab.","highlights":[],"unfinishedIntent":[]})")
            .done());
    clock->advance(60);
    MemoryInspectorView* view = open();
    sheets->refreshes.clear();

    view->findChild<QAbstractButton*>("startNewSessionButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        coordinator->activeDailySession() && coordinator->activeDailySession()->id != first, 8000);
    settle();
    EXPECT_EQ(sheets->operations, QStringList{"startNewSession"});
    EXPECT_TRUE(sheets->refreshes.isEmpty()) << "the operation republishes by itself";
    EXPECT_EQ(view->findChild<QLabel*>("previousDayTitle")->text(), "Previous day (2025-03-07)");
    ASSERT_TRUE(coordinator->previousDailySession()->summary.has_value());
    EXPECT_EQ(view->findChild<QLabel*>("previousDaySummary")->text(),
              *coordinator->previousDailySession()->summary);
    EXPECT_TRUE(view->findChild<QWidget*>("previousDayBlock")->isVisibleTo(view));
}

TEST_F(MemoryInspectorViewTest, ExportWritesTheWholeTextOrNothingAndSaysWhenItFails) {
    addNote("Likes oat milk", MemoryCategory::preferences);
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();
    const QString expected = runTask(coordinator->exportMemoryText());
    QSignalSpy finished(view, &MemoryInspectorView::exportFinished);
    auto exportOnce = [&] {
        view->findChild<QAbstractButton*>("exportButton")->click();
        if (finished.isEmpty())
            EXPECT_TRUE(finished.wait(5000));
        return finished.takeLast().first().value<MemoryExport::Outcome>();
    };
    const QString path = dir.path() + "/exports/wobblefen-memory.txt";
    QDir().mkpath(dir.path() + "/exports");

    // Cancelled: nothing written, nothing said.
    EXPECT_EQ(exportOnce(), MemoryExport::Outcome::cancelled);
    EXPECT_EQ(dialogs->suggestedNames, QStringList{"wobblefen-memory.txt"});
    EXPECT_FALSE(QFile::exists(path));

    // Over a longer file: replaced whole.
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(expected.toUtf8().size() + 500, 'x'));
    }
    dialogs->savePath = path;
    EXPECT_EQ(exportOnce(), MemoryExport::Outcome::saved);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), expected);
    written.close();
    EXPECT_TRUE(dialogs->errors.isEmpty());

    // A folder that cannot be written: logged, told, and the file there stays as it was.
    QFile::setPermissions(dir.path() + "/exports", QFile::ReadOwner | QFile::ExeOwner);
    LogCapture log;
    EXPECT_EQ(exportOnce(), MemoryExport::Outcome::failed);
    QFile::setPermissions(dir.path() + "/exports", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(dialogs->errors.size(), 1);
    EXPECT_TRUE(dialogs->errors.first().startsWith("Couldn't save the memory export: "));
    EXPECT_GT(dialogs->errors.first().size(), QString("Couldn't save the memory export: ").size());
    EXPECT_EQ(log.count("rurez: memory export failed: "), 1);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), expected);
}

TEST_F(MemoryInspectorViewTest, ARepublishRebuildsOnlyTheRowsWhoseRecordChanged) {
    const QUuid id = addNote("Likes oat milk", MemoryCategory::preferences);
    addNote("Has a sister", MemoryCategory::history);
    addObservation("Went to the gym", "2025-03-06T07:00:00Z");
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();
    QSignalSpy updates(view, &MemoryInspectorView::updated);
    const int built = view->rowsBuilt();
    QWidget* sister = rowWith(notes(view, MemoryCategory::history), "Has a sister");

    // The poll's republish of unchanged state: no update at all.
    republish();
    settle();
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(view->rowsBuilt(), built);

    // Several changes in one turn: one update, one row rebuilt, the others kept.
    memory().correctNote(id, "Likes soy milk", clock->now());
    coordinator->refresh(clock->now());
    addObservation("Read a chapter", "2025-03-06T20:00:00Z");
    coordinator->refresh(clock->now());
    settle();
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(view->rowsBuilt(), built + 2);
    EXPECT_EQ(rowWith(notes(view, MemoryCategory::history), "Has a sister"), sister);
    EXPECT_NE(rowWith(notes(view, MemoryCategory::preferences), "Likes soy milk"), nullptr);
}

TEST_F(MemoryInspectorViewTest, ALongListMakesItsRowsAsTheyScrollIntoView) {
    const int count = MemoryInspectorView::kRowsPerStep + 30;
    for (int i = 0; i < count; ++i)
        addNote(QStringLiteral("Fact number %1").arg(i), MemoryCategory::misc);
    coordinator->refresh(clock->now());
    MemoryInspectorView* view = open();

    const MemoryListSection* misc = notes(view, MemoryCategory::misc);
    EXPECT_EQ(misc->column()->rows().size(), MemoryInspectorView::kRowsPerStep);
    EXPECT_EQ(headerText(misc), QStringLiteral("MISC (%1)").arg(count));
    EXPECT_TRUE(view->hasRowsToCome());
    EXPECT_FALSE(section(view, "referenceSection")->isVisibleTo(view)) << "waits below the rows to come";

    auto* scroll = view->findChild<QScrollArea*>("inspectorScrollArea");
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    EXPECT_EQ(misc->column()->rows().size(), count);
    EXPECT_FALSE(view->hasRowsToCome());
    EXPECT_TRUE(section(view, "referenceSection")->isVisibleTo(view));
}

} // namespace
} // namespace wobblefen::test
