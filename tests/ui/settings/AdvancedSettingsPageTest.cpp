// The Advanced page against the real coordinator: the schedules' steppers and what they store, the
// app data sources as the window's list written whole, with the real app-data tool reading them,
// the session and memory rows, the export and the inspector, and the diagnostics sections.
#include "AccountAdvancedFixture.h"

#include "librarian/MemoryToolExecutor.h"
#include "librarian/VovDataAccessLogic.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memory/MemoryInspectorView.h"
#include "ui/settings/DiagnosticsSections.h"
#include "ui/settings/SettingsStepper.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

namespace wobblefen::test {
namespace {

class AdvancedPage : public AccountAdvancedTest {
protected:
    // A folder with one text file in it, under the test's data folder.
    QString folder(const QString& name) {
        const QString path = folders.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        QFile file(path + QStringLiteral("/hello.txt"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello from " + name.toUtf8() + "\n");
        return path;
    }
    QList<QWidget*> rows() const { return page<AdvancedSettingsPage>()->sourceRows(); }
    void pressIn(QWidget* row, const QString& name) {
        auto* button = row->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }
    QString tool(const QString& name, JSONValue::Object args = {}) {
        return runTask(coordinator->memoryTools().execute(MemoryToolCall{name, std::move(args)})).text;
    }

    TempDataDir folders;
};

// ---- Sync schedules ----

TEST_F(AdvancedPage, EachStepperStepsWithinItsBoundsAndStoresOnlyItsField) {
    struct Case {
        const char* key;
        qint64 VovSettings::*field;
        int shownByDefault;
        int oneStepUp;
        int minimum;
        int maximum;
    };
    const Case cases[] = {
        {"canvasSync", &VovSettings::canvasSyncIntervalMinutes, 60, 75, 15, 360},
        {"calendarSync", &VovSettings::calendarSyncIntervalMinutes, 60, 75, 15, 360},
        {"deadlineReminders", &VovSettings::canvasDeadlineReminderHours, 24, 30, 6, 72},
        {"cloudSync", &VovSettings::cloudSyncIntervalMinutes, 15, 20, 5, 360},
    };
    makeCoordinator([](VovSettings& s) { s.classroomDeadlineReminderHours = 48; });
    open();
    advancedPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString name = QString::fromLatin1(c.key) + "Stepper";
        SettingsStepper* stepper = find<SettingsStepper>(name);
        ASSERT_TRUE(stepper);
        EXPECT_TRUE(stepper->text().contains(QString::number(c.shownByDefault)));
        press(name + "Up");
        EXPECT_EQ(stored().*(c.field), c.oneStepUp);
        EXPECT_EQ(stepper->value(), c.oneStepUp);
        // At its ends the stepper goes no further; one step short of an end reaches it.
        coordinator->updateSettings([&](VovSettings& s) { s.*(c.field) = c.maximum; });
        EXPECT_FALSE(find(name + "Up")->isEnabled());
        EXPECT_EQ(stepper->steppedUp(c.maximum - 1), c.maximum);
        coordinator->updateSettings([&](VovSettings& s) { s.*(c.field) = c.minimum; });
        EXPECT_FALSE(find(name + "Down")->isEnabled());
        EXPECT_TRUE(find(name + "Up")->isEnabled());
        EXPECT_EQ(stepper->steppedDown(c.minimum + 1), c.minimum);
    }
    // The Classroom window is not the deadline stepper's.
    EXPECT_EQ(stored().classroomDeadlineReminderHours, 48);
    // The page's own bounds, not the model's: five minutes of cloud sync is allowed here.
    EXPECT_EQ(stored().cloudSyncIntervalMinutes, 5);
}

TEST_F(AdvancedPage, AStoredValueOffItsStepIsShownAndNotWrittenBack) {
    makeCoordinator([](VovSettings& s) { s.cloudSyncIntervalMinutes = 7; });
    const QByteArray before = dir.read("settings.json");
    auto writes = std::make_unique<QSignalSpy>(&coordinator->settings(), &SettingsStore::changed);
    open();
    advancedPage();
    view().setSelectedCategory(SettingsCategory::appearance);
    advancedPage();
    EXPECT_EQ(text("cloudSyncStepperLabel"), "Cloud sync: every 7 min");
    EXPECT_EQ(writes->count(), 0);
    EXPECT_EQ(dir.read("settings.json"), before);
    press("cloudSyncStepperUp");
    EXPECT_EQ(stored().cloudSyncIntervalMinutes, 12);
}

// ---- Vov data sources ----

TEST_F(AdvancedPage, OneFolderTwiceMakesTwoSourcesThatChangeApart) {
    open();
    AdvancedSettingsPage& page = advancedPage();
    fileDialogs->answer = folder("notes");
    press("addDataSourceButton");
    press("addDataSourceButton");
    ASSERT_EQ(fileDialogs->requests.size(), 2);
    EXPECT_TRUE(fileDialogs->requests.first().folder);
    EXPECT_EQ(fileDialogs->requests.first().acceptLabel, "Add source");
    const QList<VovDataSource> added = stored().vovDataSources;
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].name, "notes");
    EXPECT_EQ(added[0].name, added[1].name);
    EXPECT_EQ(added[0].rootPath, added[1].rootPath);
    EXPECT_NE(added[0].id, added[1].id);
    EXPECT_TRUE(added[0].enabled && added[1].enabled);
    ASSERT_EQ(rows().size(), 2);

    pressIn(rows()[0], "dataSourceToggle");
    EXPECT_FALSE(stored().vovDataSources[0].enabled);
    EXPECT_TRUE(stored().vovDataSources[1].enabled);
    EXPECT_FALSE(rows()[0]->findChild<ToggleSwitch*>("dataSourceToggle")->isOn());

    pressIn(rows()[0], "dataSourceDeleteButton");
    ASSERT_EQ(stored().vovDataSources.size(), 1);
    EXPECT_EQ(stored().vovDataSources[0].id, added[1].id);
    pressIn(rows()[0], "dataSourceDeleteButton");
    EXPECT_TRUE(stored().vovDataSources.isEmpty());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(shown("addDataSourceButton"));
    // A switch of a source no longer listed changes nothing.
    page.setSourceEnabled(added[0].id, true);
    EXPECT_TRUE(stored().vovDataSources.isEmpty());
}

TEST_F(AdvancedPage, AHomeRelativePathIsShownExpandedAndStoredAsItWas) {
    const VovDataSource home{QUuid::createUuid(), "notes", "~/notes", true};
    makeCoordinator([&](VovSettings& s) { s.vovDataSources = {home}; });
    open();
    advancedPage();
    ASSERT_EQ(rows().size(), 1);
    const QString shownPath = rows()[0]->findChild<QLabel*>("dataSourcePath")->text();
    EXPECT_EQ(shownPath, VovDataAccessLogic::expandTilde("~/notes"));
    EXPECT_FALSE(shownPath.startsWith('~'));
    pressIn(rows()[0], "dataSourceToggle");
    EXPECT_EQ(stored().vovDataSources[0].rootPath, "~/notes");
    EXPECT_FALSE(stored().vovDataSources[0].enabled);
}

TEST_F(AdvancedPage, ACancelledChooserLeavesTheSettingsFileAsItWas) {
    makeCoordinator([](VovSettings& s) { s.themePreference = "dark"; });
    open();
    advancedPage();
    const QByteArray before = dir.read("settings.json");
    fileDialogs->answer.reset();
    press("addDataSourceButton");
    EXPECT_EQ(fileDialogs->requests.size(), 1);
    EXPECT_EQ(dir.read("settings.json"), before);
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(AdvancedPage, TheAppDataToolReadsAJustAddedSourceAtItsNextCall) {
    open();
    runTask(coordinator->wireAsyncServices());
    advancedPage();
    EXPECT_FALSE(tool("apps_list_sources").contains("diary"));
    fileDialogs->answer = folder("diary");
    press("addDataSourceButton");
    EXPECT_TRUE(tool("apps_list_sources").contains("diary"));
    EXPECT_EQ(tool("apps_read_file", {{"source", JSONValue("diary")}, {"path", JSONValue("hello.txt")}})
                  .contains("hello from diary"),
              true);
    pressIn(rows()[0], "dataSourceToggle");
    EXPECT_TRUE(tool("apps_read_file", {{"source", JSONValue("diary")}, {"path", JSONValue("hello.txt")}})
                    .startsWith("refused: source 'diary'"));
}

// ---- Session, memory internals, permissions ----

TEST_F(AdvancedPage, SessionAndMemoryRowsFollowThePublishedState) {
    makeCoordinator();
    DailySessionStore& sessions = coordinator->sessions();
    const QDateTime twoDaysAgo = clock->now().addDays(-2);
    sessions.ensureActiveSession(twoDaysAgo, clock->timeZone());
    const std::optional<DailySession> closed = sessions.finalizeActiveSession(
        QStringLiteral("Wrote the essay."), std::nullopt, std::nullopt, twoDaysAgo);
    ASSERT_TRUE(closed);
    sessions.ensureActiveSession(clock->now(), clock->timeZone());
    sessions.recordTurn(clock->now());
    open();
    AdvancedSettingsPage& page = advancedPage();
    // Named "yesterday" whatever the days since.
    EXPECT_EQ(text("previousSessionTitle"), "Yesterday (" + closed->dayKey + ")");
    EXPECT_EQ(text("previousSessionSummary"), "Wrote the essay.");
    EXPECT_TRUE(text("sessionValue").startsWith(coordinator->activeDailySession()->dayKey + ", started "));
    EXPECT_TRUE(text("sessionValue").endsWith(QString(" \u00B7 1 turns")));
    EXPECT_EQ(text("residentMemoryValue"), QString("\u2248 0 tokens (soft 6000, cap 10000)"));
    EXPECT_EQ(text("accessibilityValue"), coordinator->accessibilityGranted()
                                              ? "granted (optional, unused)"
                                              : "not granted (optional, never requested)");

    press("startNewSessionButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->previousDailySession()->turnCount == 1; }, 5000));
    settle();
    EXPECT_TRUE(text("sessionValue").endsWith(QString(" \u00B7 0 turns")));
    // The session just closed is now the one before.
    const std::optional<DailySession>& previous = coordinator->previousDailySession();
    EXPECT_EQ(shown("previousSession"), previous->summary.has_value());
    if (previous->summary)
        EXPECT_EQ(text("previousSessionTitle"), "Yesterday (" + previous->dayKey + ")");

    press("openMemoryInspectorButton");
    ASSERT_TRUE(page.inspector());
    EXPECT_TRUE(page.showInspector());
    EXPECT_GE(page.inspector()->minimumWidth(), 640);
    EXPECT_GE(page.inspector()->minimumHeight(), 520);
    page.inspector()->reject();
    settle();
    EXPECT_FALSE(page.showInspector());
}

TEST_F(AdvancedPage, TheExportSavesWholeAndTellsAFailedWrite) {
    makeCoordinator();
    coordinator->memory().addNote("Likes rowing at dawn", MemoryCategory::preferences, MemoryKind::preference,
                                  MemorySource::explicitUser, std::nullopt, false, std::nullopt,
                                  clock->now());
    open();
    AdvancedSettingsPage& page = advancedPage();
    QSignalSpy finished(&page, &AdvancedSettingsPage::exportFinished);
    const auto exportTo = [&](std::optional<QString> path) {
        dialogs->savePath = std::move(path);
        press("exportMemoryButton");
        if (finished.isEmpty())
            EXPECT_TRUE(finished.wait(5000));
        return finished.takeLast().first().value<MemoryExport::Outcome>();
    };
    EXPECT_EQ(exportTo(std::nullopt), MemoryExport::Outcome::cancelled);
    EXPECT_EQ(dialogs->suggestedNames.last(), "wobblefen-memory.txt");
    EXPECT_EQ(exportTo(folders.file("export.txt")), MemoryExport::Outcome::saved);
    EXPECT_TRUE(folders.read("export.txt").contains("Likes rowing at dawn"));
    EXPECT_TRUE(dialogs->errors.isEmpty());
    // A folder that does not exist: the user is told, nothing is left half written.
    EXPECT_EQ(exportTo(folders.file("missing/export.txt")), MemoryExport::Outcome::failed);
    EXPECT_EQ(dialogs->errors.size(), 1);
}

// ---- Diagnostics ----

TEST_F(AdvancedPage, DiagnosticsShowTheFlagTheNumbersAndTheSessionLine) {
    makeCoordinator();
    coordinator->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    coordinator->sessions().recordTurn(clock->now());
    // One note that fills the resident memory to its cap exactly: a five-digit estimate. The block
    // keeps whole sections only, so the note is sized from what its heading costs.
    MemoryStore& memory = coordinator->memory();
    const auto remember = [&](const QString& text) {
        memory.addNote(text, MemoryCategory::history, MemoryKind::fact, MemorySource::explicitUser,
                       std::nullopt, false, std::nullopt, clock->now());
    };
    remember(QStringLiteral("x"));
    const int overhead = int(memory.residentMemory(10000).size()) - 1;
    memory.deleteNote(memory.allNotes(false).first().id);
    remember(QString(39998 - overhead, QLatin1Char('a')));
    open();
    AdvancedSettingsPage& page = advancedPage();
    DiagnosticsSections& diagnostics = *page.diagnostics();
    const auto settled = [&] {
        return QTest::qWaitFor([&] { return !coordinator->isBuildingDiagnostics(); }, 5000);
    };
    ASSERT_TRUE(settled());
    settle();
    EXPECT_EQ(diagnostics.value("observationPaused"), "no");
    EXPECT_TRUE(diagnostics.value("dailySession").endsWith(QString(" \u00B7 1 turns")));
    EXPECT_TRUE(QRegularExpression("^\\d{5}$").match(diagnostics.value("memoryTokenEstimate")).hasMatch())
        << diagnostics.value("memoryTokenEstimate").toStdString();

    coordinator->pauseObservation(std::nullopt);
    ASSERT_TRUE(settled());
    settle();
    EXPECT_EQ(diagnostics.value("observationPaused"), "yes");

    // Two quick presses: the second is not swallowed by the first, still being built.
    const int before = coordinator->observations().count();
    press("diagnosticsRefreshButton");
    coordinator->observations().add(QStringLiteral("Checked the diagnostics"), {}, std::nullopt, std::nullopt,
                                    ObservationSource::systemObserved, {}, {}, {}, clock->now(),
                                    clock->now());
    press("diagnosticsRefreshButton");
    ASSERT_TRUE(settled());
    settle();
    EXPECT_EQ(diagnostics.value("observationCount"), QString::number(before + 1));
}

TEST(DiagnosticsLine, JoinsTheDailySessionAsItIs) {
    DiagnosticsInfo info;
    info.dailySessionStart = "9:30 AM";
    info.dailySessionTurns = 0;
    EXPECT_EQ(DiagnosticsSections::dailySessionLine(info), QString(" \u00B7 9:30 AM \u00B7 0 turns"));
}

} // namespace
} // namespace wobblefen::test
