#pragma once

#include "meetings/MeetingRecord.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSectionMeta.h"
#include "memory/TOCEntry.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"
#include "ui/memory/KeyedRowColumn.h"
#include "ui/memory/MemoryListSheet.h"

#include <array>
#include <memory>
#include <optional>

class QScrollArea;

namespace wobblefen {

class KitLabel;
class MemoryListSection;
class MemoryScreenCoordinator;

// The plain account of what the companion remembers, a sheet of the memory and privacy settings
// page: proposed reference sections to keep or decline, the notes by category to correct or forget,
// the patterns noticed, the meetings, the sections the connections fill and the recent summaries,
// or a sticky note while all of them are empty. Each row opens its detail sheet; rows are kept by
// id, as in the inspector.
class MemoryReviewView final : public MemoryListSheet {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{560, 480};
    static constexpr int kRowsPerStep = 120;

    // `coordinator` must outlive the sheet.
    explicit MemoryReviewView(MemoryScreenCoordinator& coordinator, QWidget* parent = nullptr);
    ~MemoryReviewView() override;

    // ---- the list ----
    // True exactly when all seven published lists are empty.
    bool isEmpty() const;
    QWidget* stickyNote() const { return m_sticky; }
    QList<MemoryListSection*> sections() const;

protected:
    void rebuild() override;
    QDialog* makeSectionSheet(const QString& path) override;
    QDialog* makePeriodSheet(const PeriodSummary& period) override;

private:
    QWidget* makeProposedRow(const ReferenceSectionMeta& meta, QWidget* parent);
    QWidget* makeNoteRow(const MemoryNote& note, QWidget* parent);
    QWidget* makePatternRow(const PatternNote& pattern, QWidget* parent);
    QWidget* makeMeetingRow(const MeetingRecord& meeting, QWidget* parent);
    QWidget* makeConnectionRow(const TOCEntry& entry, QWidget* parent);
    QWidget* makeEarlierRow(const PeriodSummary& summary, QWidget* parent);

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
