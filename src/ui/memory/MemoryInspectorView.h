#pragma once

#include "meetings/MeetingRecord.h"
#include "memory/DatedObservation.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSectionMeta.h"
#include "memory/TOCEntry.h"
#include "records/MemoryCategory.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"
#include "ui/memory/KeyedRowColumn.h"
#include "ui/memory/MemoryExport.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <array>
#include <memory>
#include <optional>

class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace wobblefen {

class CorrectNoteSheet;
class Dialogs;
class KitLabel;
class LazyRows;
class MemoryListSection;
class MemoryScreenCoordinator;

// The detailed, technical view of everything the companion remembers, a sheet of the Advanced
// settings page: the resident memory's size with "Export…" and "Delete all memory…", then one
// scrolling list of the daily session, proposed reference sections, patterns, notes by category,
// the reference table of contents, observations, meetings and the daily and weekly summaries.
//
// It shows only the coordinator's published state: it asks for a republish each time it is shown
// and follows the change signals, one update per event-loop turn. Rows are kept by id, so a
// republish rebuilds only the rows whose record changed. Long lists are made as they scroll into
// view: the rows come in order, and a section waits until every row above it is made.
class MemoryInspectorView final : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{640, 520};
    // Rows made at first, and added each time the list is scrolled to its end.
    static constexpr int kRowsPerStep = 120;

    // `coordinator` must outlive the sheet.
    MemoryInspectorView(MemoryScreenCoordinator& coordinator, std::shared_ptr<Dialogs> dialogs,
                        QWidget* parent = nullptr);
    ~MemoryInspectorView() override;

    // ---- presentation state ----
    bool showDeleteConfirm() const;
    const std::optional<MemoryNote>& correctingNote() const { return m_correctingNote; }
    const QString& correctionText() const { return m_correctionText; }
    const std::optional<QString>& selectedSectionPath() const { return m_selectedSectionPath; }
    const std::optional<PeriodSummary>& selectedPeriod() const { return m_selectedPeriod; }
    const std::optional<MeetingRecord>& selectedMeeting() const { return m_selectedMeeting; }
    // The sheet or dialog open over the inspector, if any.
    QWidget* openSheet() const { return m_sheet; }
    QMessageBox* deleteConfirmation() const;

    // ---- the list ----
    // The sections in list order, present or not.
    QList<MemoryListSection*> sections() const;
    // Rows made since the sheet was built; an update that changes nothing adds none.
    int rowsBuilt() const;
    // Whether some rows wait for the list to be scrolled further.
    bool hasRowsToCome() const;
    // Makes the next rows at once, as scrolling to the end does.
    void showMoreRows();
    // Brings the list up to the published state now, rather than at the end of this event-loop turn.
    void updateNow();

    // ---- actions ----
    void exportMemory();
    void askDeleteAll();
    void startNewSession();
    void beginCorrection(const MemoryNote& note);
    void cancelCorrection();
    void saveCorrection();
    void openSection(const QString& path);
    void openPeriod(const PeriodSummary& period);
    void openMeeting(const MeetingRecord& meeting);

Q_SIGNALS:
    // The list now shows the published state.
    void updated();
    void exportFinished(MemoryExport::Outcome outcome);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleUpdate();
    void refreshCoordinator();
    void updateSession();
    void present(QDialog* sheet);

    QWidget* makeProposedRow(const ReferenceSectionMeta& meta, QWidget* parent);
    QWidget* makePatternRow(const PatternNote& pattern, QWidget* parent);
    QWidget* makeNoteRow(const MemoryNote& note, QWidget* parent);
    QWidget* makeReferenceRow(const TOCEntry& entry, QWidget* parent);
    QWidget* makeObservationRow(const DatedObservation& observation, QWidget* parent);
    QWidget* makeMeetingRow(const MeetingRecord& meeting, QWidget* parent);
    QWidget* makeSummaryRow(const PeriodSummary& summary, bool weekly, QWidget* parent);

    static QCoro::Task<void> exportTask(QPointer<MemoryInspectorView> self,
                                        MemoryScreenCoordinator* coordinator,
                                        std::shared_ptr<Dialogs> dialogs);

    MemoryScreenCoordinator* m_coordinator;
    std::shared_ptr<Dialogs> m_dialogs;

    std::optional<MemoryNote> m_correctingNote;
    QString m_correctionText;
    std::optional<QString> m_selectedSectionPath;
    std::optional<PeriodSummary> m_selectedPeriod;
    std::optional<MeetingRecord> m_selectedMeeting;
    QPointer<QDialog> m_sheet;
    QPointer<QMessageBox> m_deleteConfirm;
    QSet<QUuid> m_expandedObservations;

    bool m_updateQueued = false;
    std::unique_ptr<LazyRows> m_rows;

    KitLabel* m_residentLine = nullptr;
    QScrollArea* m_scroll = nullptr;

    QWidget* m_sessionSection = nullptr;
    KeyedRowColumn* m_sessionRows = nullptr;
    RowKeeper<QString, QString> m_sessionKeeper;
    QWidget* m_previousDay = nullptr;
    KitLabel* m_previousDayTitle = nullptr;
    KitLabel* m_previousDaySummary = nullptr;

    MemoryListSection* m_proposedSection = nullptr;
    RowKeeper<QString, ReferenceSectionMeta> m_proposedRows;
    MemoryListSection* m_patternsSection = nullptr;
    RowKeeper<QUuid, PatternNote> m_patternRows;
    std::array<MemoryListSection*, 7> m_noteSections{};
    std::array<KitLabel*, 7> m_noteHeaders{};
    std::array<RowKeeper<QUuid, MemoryNote>, 7> m_noteRows;
    MemoryListSection* m_referenceSection = nullptr;
    RowKeeper<QString, TOCEntry> m_referenceRows;
    MemoryListSection* m_observationsSection = nullptr;
    RowKeeper<QUuid, DatedObservation> m_observationRows;
    MemoryListSection* m_meetingsSection = nullptr;
    RowKeeper<QUuid, MeetingRecord> m_meetingRows;
    MemoryListSection* m_dailySection = nullptr;
    RowKeeper<QUuid, PeriodSummary> m_dailyRows;
    MemoryListSection* m_weeklySection = nullptr;
    RowKeeper<QUuid, PeriodSummary> m_weeklyRows;
};

} // namespace wobblefen
