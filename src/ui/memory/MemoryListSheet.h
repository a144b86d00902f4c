#pragma once

#include "meetings/MeetingRecord.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSectionMeta.h"
#include "memory/TOCEntry.h"
#include "records/MemoryNote.h"
#include "ui/memory/CorrectNoteSheet.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <initializer_list>
#include <memory>
#include <optional>

class QScrollArea;

namespace wobblefen {

class LazyRows;
class MemoryScreenCoordinator;
class VovCoordinator;

// What the memory inspector and the memory review share: a sheet listing the coordinator's
// published memory, which asks for a republish each time it is shown, follows the change signals
// one update per event-loop turn, makes long lists as they scroll into view, and opens one detail
// sheet at a time over itself (a note's correction, a reference section, a period, a meeting).
class MemoryListSheet : public QDialog {
    Q_OBJECT
public:
    ~MemoryListSheet() override;

    // ---- presentation state ----
    const std::optional<MemoryNote>& correctingNote() const { return m_correctingNote; }
    const QString& correctionText() const { return m_correctionText; }
    const std::optional<QString>& selectedSectionPath() const { return m_selectedSectionPath; }
    const std::optional<PeriodSummary>& selectedPeriod() const { return m_selectedPeriod; }
    const std::optional<MeetingRecord>& selectedMeeting() const { return m_selectedMeeting; }
    // The sheet or dialog open over this one, if any.
    QWidget* openSheet() const { return m_sheet; }

    // ---- the list ----
    // Rows made since the sheet was built; an update that changes nothing adds none.
    int rowsBuilt() const;
    // Whether some rows wait for the list to be scrolled further.
    bool hasRowsToCome() const;
    // Makes the next rows at once, as scrolling to the end does.
    void showMoreRows();
    // Brings the list up to the published state now, rather than at the end of this event-loop turn.
    void updateNow();

    // ---- actions ----
    void beginCorrection(const MemoryNote& note);
    void cancelCorrection();
    void saveCorrection();
    void openSection(const QString& path);
    void openPeriod(const PeriodSummary& period);
    void openMeeting(const MeetingRecord& meeting);

Q_SIGNALS:
    // The list now shows the published state.
    void updated();

protected:
    using ChangeSignal = void (VovCoordinator::*)();

    MemoryListSheet(MemoryScreenCoordinator& coordinator, int rowsPerStep,
                    CorrectNoteSheet::Variant correctionVariant, QWidget* parent);

    void showEvent(QShowEvent* event) override;

    // Brings the rows up to the published state; `m_rows` has not begun yet.
    virtual void rebuild() = 0;
    // The detail sheets of a reference section and of a period, parented to this sheet.
    virtual QDialog* makeSectionSheet(const QString& path) = 0;
    virtual QDialog* makePeriodSheet(const PeriodSummary& period) = 0;

    // Makes more rows as `scroll` nears its end.
    void followScrolling(QScrollArea* scroll);
    // Schedules an update on each of the coordinator's `signals`.
    void followChanges(std::initializer_list<ChangeSignal> signals);
    void scheduleUpdate();
    void refreshCoordinator();

    // Row actions that change the stores, then ask for a republish.
    void deleteNote(const QUuid& id);
    void confirmSection(const QString& path);
    void rejectSection(const QString& path);

    static QString pathKey(const ReferenceSectionMeta& meta) { return meta.path; }
    static QString entryKey(const TOCEntry& entry) { return entry.path; }
    template <typename Record> static QUuid idKey(const Record& record) { return record.id; }

    MemoryScreenCoordinator* m_coordinator;
    std::unique_ptr<LazyRows> m_rows;

private:
    void present(QDialog* sheet);

    CorrectNoteSheet::Variant m_correctionVariant;
    std::optional<MemoryNote> m_correctingNote;
    QString m_correctionText;
    std::optional<QString> m_selectedSectionPath;
    std::optional<PeriodSummary> m_selectedPeriod;
    std::optional<MeetingRecord> m_selectedMeeting;
    QPointer<QDialog> m_sheet;
    bool m_updateQueued = false;
};

} // namespace wobblefen
