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
#include "ui/memory/MemoryListSheet.h"

#include <QCoroTask>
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

class Dialogs;
class KitLabel;
class MemoryListSection;
class MemoryScreenCoordinator;

// The detailed, technical view of everything the companion remembers, a sheet of the Advanced
// settings page: the resident memory's size with "Export…" and "Delete all memory…", then one
// scrolling list of the daily session, proposed reference sections, patterns, notes by category,
// the reference table of contents, observations, meetings and the daily and weekly summaries.
//
// Rows are kept by id, so a republish rebuilds only the rows whose record changed. Long lists are
// made as they scroll into view: the rows come in order, and a section waits until every row above
// it is made.
class MemoryInspectorView final : public MemoryListSheet {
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
    QMessageBox* deleteConfirmation() const;

    // ---- the list ----
    // The sections in list order, present or not.
    QList<MemoryListSection*> sections() const;

    // ---- actions ----
    void exportMemory();
    void askDeleteAll();
    void startNewSession();

Q_SIGNALS:
    void exportFinished(MemoryExport::Outcome outcome);

protected:
    void rebuild() override;
    QDialog* makeSectionSheet(const QString& path) override;
    QDialog* makePeriodSheet(const PeriodSummary& period) override;

private:
    void updateSession();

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

    std::shared_ptr<Dialogs> m_dialogs;

    QPointer<QMessageBox> m_deleteConfirm;
    QSet<QUuid> m_expandedObservations;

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
