#pragma once

#include "meetings/MeetingRecord.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSectionMeta.h"
#include "memory/TOCEntry.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"
#include "ui/memory/KeyedRowColumn.h"

#include <QDialog>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QScrollArea;

namespace wobblefen {

class KitLabel;
class LazyRows;
class MemoryListSection;
class MemoryScreenCoordinator;

// The plain account of what the companion remembers, a sheet of the memory and privacy settings
// page: proposed reference sections to keep or decline, the notes by category to correct or forget,
// the patterns noticed, the meetings, the sections the connections fill and the recent summaries,
// or a sticky note while all of them are empty. Each row opens its detail sheet.
//
// Like the inspector it shows only the coordinator's published state, asks for a republish each
// time it is shown, follows the change signals one update per event-loop turn, keeps rows by id and
// makes long lists as they scroll into view.
class MemoryReviewView final : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{560, 480};
    static constexpr int kRowsPerStep = 120;

    // `coordinator` must outlive the sheet.
    explicit MemoryReviewView(MemoryScreenCoordinator& coordinator, QWidget* parent = nullptr);
    ~MemoryReviewView() override;

    // ---- presentation state ----
    const std::optional<MemoryNote>& correctingNote() const { return m_correctingNote; }
    const QString& correctionText() const { return m_correctionText; }
    const std::optional<QString>& selectedSectionPath() const { return m_selectedSectionPath; }
    const std::optional<PeriodSummary>& selectedPeriod() const { return m_selectedPeriod; }
    const std::optional<MeetingRecord>& selectedMeeting() const { return m_selectedMeeting; }
    QWidget* openSheet() const { return m_sheet; }

    // ---- the list ----
    // True exactly when all seven published lists are empty.
    bool isEmpty() const;
    QWidget* stickyNote() const { return m_sticky; }
    QList<MemoryListSection*> sections() const;
    int rowsBuilt() const;
    bool hasRowsToCome() const;
    void showMoreRows();
    void updateNow();

    // ---- actions ----
    void beginCorrection(const MemoryNote& note);
    void cancelCorrection();
    void saveCorrection();
    void openSection(const QString& path);
    void openPeriod(const PeriodSummary& period);
    void openMeeting(const MeetingRecord& meeting);

Q_SIGNALS:
    void updated();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleUpdate();
    void refreshCoordinator();
    void present(QDialog* sheet);

    QWidget* makeProposedRow(const ReferenceSectionMeta& meta, QWidget* parent);
    QWidget* makeNoteRow(const MemoryNote& note, QWidget* parent);
    QWidget* makePatternRow(const PatternNote& pattern, QWidget* parent);
    QWidget* makeMeetingRow(const MeetingRecord& meeting, QWidget* parent);
    QWidget* makeConnectionRow(const TOCEntry& entry, QWidget* parent);
    QWidget* makeEarlierRow(const PeriodSummary& summary, QWidget* parent);

    MemoryScreenCoordinator* m_coordinator;

    std::optional<MemoryNote> m_correctingNote;
    QString m_correctionText;
    std::optional<QString> m_selectedSectionPath;
    std::optional<PeriodSummary> m_selectedPeriod;
    std::optional<MeetingRecord> m_selectedMeeting;
    QPointer<QDialog> m_sheet;

    bool m_updateQueued = false;
    std::unique_ptr<LazyRows> m_rows;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_sticky = nullptr;
    MemoryListSection* m_proposedSection = nullptr;
    RowKeeper<QString, ReferenceSectionMeta> m_proposedRows;
    std::array<MemoryListSection*, 7> m_noteSections{};
    std::array<RowKeeper<QUuid, MemoryNote>, 7> m_noteRows;
    MemoryListSection* m_patternsSection = nullptr;
    RowKeeper<QUuid, PatternNote> m_patternRows;
    MemoryListSection* m_meetingsSection = nullptr;
    RowKeeper<QUuid, MeetingRecord> m_meetingRows;
    MemoryListSection* m_connectionsSection = nullptr;
    RowKeeper<QString, TOCEntry> m_connectionRows;
    MemoryListSection* m_earlierSection = nullptr;
    // Weekly rows first, then daily ones, in one list.
    RowKeeper<QUuid, PeriodSummary> m_earlierRows;
};

} // namespace wobblefen
