#pragma once

#include "../kit/KitTestHelpers.h"

#include "coordinator/VovCoordinator.h"
#include "memory/DatedObservation.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummary.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceItem.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/KeychainHelper.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "support/TempDataDir.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/memory/CoordinatorMemorySheets.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen::test {

// The real coordinator as the memory screens and sheets see it, noting every republish they ask
// for and every coordinator operation they start.
class RecordingSheetCoordinator final : public MemoryScreenCoordinator {
public:
    explicit RecordingSheetCoordinator(VovCoordinator& coordinator) : m_real(coordinator) {}

    const Clock& clock() const override { return m_real.clock(); }
    ReferenceMemoryStore& reference() const override { return m_real.reference(); }
    MemoryRetrievalService& retrieval() const override { return m_real.retrieval(); }
    void refresh(const QDateTime& now) override {
        refreshes << now;
        if (onRefresh)
            onRefresh();
        m_real.refresh(now);
    }

    VovCoordinator& coordinator() const override { return m_real.coordinator(); }
    // The built-in reference sections always stand in the table of contents; `hideReferenceSections`
    // takes them out, for the one screen state that needs every list empty.
    const QList<TOCEntry>& tocEntries() const override {
        static const QList<TOCEntry> none;
        return hideReferenceSections ? none : m_real.tocEntries();
    }
    QCoro::Task<void> deleteAllMemory() override {
        operations << QStringLiteral("deleteAllMemory");
        return m_real.deleteAllMemory();
    }
    QCoro::Task<QString> exportMemoryText() override {
        operations << QStringLiteral("exportMemoryText");
        return m_real.exportMemoryText();
    }
    QCoro::Task<void> startNewSession() override {
        operations << QStringLiteral("startNewSession");
        return m_real.startNewSession();
    }

    QList<QDateTime> refreshes;
    std::function<void()> onRefresh;
    QStringList operations;
    bool hideReferenceSections = false;

private:
    CoordinatorMemorySheets m_real;
};

// Answers the save dialog with `savePath` (none: the user cancels) and keeps the errors shown.
class FakeDialogs final : public Dialogs {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QPointer<QWidget>, QString suggestedName) override {
        suggestedNames << suggestedName;
        co_return savePath;
    }
    void showError(QPointer<QWidget>, QString message) override { errors << message; }

    std::optional<QString> savePath;
    QStringList suggestedNames;
    QStringList errors;
};

// A coordinator over a temp data folder with its real memory stores, and a themed window to
// present the sheets from.
class MemorySheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = std::make_shared<FakeScheduler>();
        dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
        dependencies.calendar = std::make_shared<FakeCalendarProvider>();
        coordinator = std::make_unique<VovCoordinator>(dir.path(), dependencies);
        sheets = std::make_unique<RecordingSheetCoordinator>(*coordinator);
        presenter = makeRoot(Appearance::Light, {700, 600});
        presenter->show();
    }

    ReferenceMemoryStore& reference() { return coordinator->reference(); }

    // Stores an item under `path` (a confirmed section) and returns it.
    ReferenceItem addItem(const QString& path, const QString& title, const char* updated,
                          JSONValue::Object details = {}, const QString& source = QStringLiteral("canvas")) {
        ReferenceItem item;
        item.id = QUuid::createUuid();
        item.path = path;
        item.title = title;
        item.summary = title + QStringLiteral(" summary");
        item.details = std::move(details);
        item.source = source;
        item.createdAt = at(updated);
        item.updatedAt = at(updated);
        const std::optional<ReferenceItem> stored = reference().upsertItem(item);
        EXPECT_TRUE(stored.has_value()) << title.toStdString();
        return stored.value_or(item);
    }

    DatedObservation addObservation(const QString& summary, const char* occurred,
                                    ObservationSource source = ObservationSource::systemObserved) {
        DatedObservation o;
        o.id = QUuid::createUuid();
        o.occurredAt = at(occurred);
        o.recordedAt = at(occurred);
        o.summary = summary;
        o.source = source;
        return coordinator->observations().add(o);
    }

    static PeriodSummary period(PeriodType type, const char* start, const char* end, const QString& text,
                                QList<QUuid> observations = {}, QList<QUuid> dailies = {}) {
        PeriodSummary s;
        s.id = QUuid::createUuid();
        s.periodType = type;
        s.startDate = at(start);
        s.endDate = at(end);
        s.summary = text;
        s.sourceObservationIDs = std::move(observations);
        s.sourceDailySummaryIDs = std::move(dailies);
        s.createdAt = at(end);
        return s;
    }

    PeriodSummary store(const PeriodSummary& summary) { return coordinator->summaries().add(summary); }

    // The texts of the visible labels under `widget`, in creation order.
    static QStringList visibleTexts(const QWidget* widget) {
        QStringList texts;
        for (const QLabel* label : widget->findChildren<QLabel*>())
            if (label->isVisibleTo(widget->window()) && !label->text().isEmpty())
                texts << label->text();
        return texts;
    }

    // Saves the picture as <name>-<light|dark>.png in a folder of the build tree (or
    // WOBBLEFEN_SCREENSHOT_DIR), for a look.
    static void saveShot(const QImage& image, const QString& name, Appearance appearance) {
        QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
        if (folder.isEmpty())
            folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(
            folder + u'/' + name +
            (appearance == Appearance::Dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    }

    TempDataDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(at("2025-03-07T09:30:00Z"));
    std::unique_ptr<VovCoordinator> coordinator;
    std::unique_ptr<RecordingSheetCoordinator> sheets;
    std::unique_ptr<QWidget> presenter;
};

} // namespace wobblefen::test
