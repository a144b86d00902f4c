#include "ui/memory/MemoryListSheet.h"

#include "coordinator/VovCoordinator.h"
#include "core/Clock.h"
#include "memory/MemoryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "ui/meetings/MeetingNotesSheet.h"
#include "ui/memory/MemoryListParts.h"
#include "ui/memory/MemoryScreenCoordinator.h"

#include <QScrollArea>
#include <QScrollBar>

namespace wobblefen {

MemoryListSheet::MemoryListSheet(MemoryScreenCoordinator& coordinator, int rowsPerStep,
                                 CorrectNoteSheet::Variant correctionVariant, QWidget* parent)
    : QDialog(parent), m_coordinator(&coordinator), m_rows(std::make_unique<LazyRows>(rowsPerStep)),
      m_correctionVariant(correctionVariant) {}

MemoryListSheet::~MemoryListSheet() = default;

void MemoryListSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing asks for a republish; the list shows the last published state until then.
    refreshCoordinator();
}

void MemoryListSheet::followScrolling(QScrollArea* scroll) {
    QScrollBar* bar = scroll->verticalScrollBar();
    auto nearEnd = [this, bar] {
        if (m_rows->isCut() && bar->value() >= bar->maximum() - bar->pageStep())
            showMoreRows();
    };
    connect(bar, &QScrollBar::valueChanged, this, nearEnd);
    connect(bar, &QScrollBar::rangeChanged, this, nearEnd);
}

void MemoryListSheet::followChanges(std::initializer_list<ChangeSignal> signals) {
    VovCoordinator* c = &m_coordinator->coordinator();
    for (ChangeSignal signal : signals)
        connect(c, signal, this, &MemoryListSheet::scheduleUpdate);
}

void MemoryListSheet::refreshCoordinator() {
    m_coordinator->refresh(m_coordinator->clock().now());
}

void MemoryListSheet::scheduleUpdate() {
    if (std::exchange(m_updateQueued, true))
        return;
    QMetaObject::invokeMethod(this, &MemoryListSheet::updateNow, Qt::QueuedConnection);
}

int MemoryListSheet::rowsBuilt() const {
    return m_rows->built();
}

bool MemoryListSheet::hasRowsToCome() const {
    return m_rows->isCut();
}

void MemoryListSheet::showMoreRows() {
    if (!m_rows->isCut())
        return;
    m_rows->grow();
    scheduleUpdate();
}

void MemoryListSheet::updateNow() {
    m_updateQueued = false;
    rebuild();
    Q_EMIT updated();
}

void MemoryListSheet::deleteNote(const QUuid& id) {
    // The memory store removes whichever note or pattern has the id.
    m_coordinator->coordinator().memory().deleteNote(id);
    refreshCoordinator();
}

void MemoryListSheet::confirmSection(const QString& path) {
    m_coordinator->reference().confirmSection(path);
    refreshCoordinator();
}

void MemoryListSheet::rejectSection(const QString& path) {
    m_coordinator->reference().rejectSection(path);
    refreshCoordinator();
}

// ---- detail sheets ----

void MemoryListSheet::beginCorrection(const MemoryNote& note) {
    if (m_sheet)
        return;
    m_correctionText = note.text;
    m_correctingNote = note;
    auto* sheet = new CorrectNoteSheet(
        CorrectNoteSheet::TextBinding::to(m_correctionText), [this] { saveCorrection(); },
        [this] { cancelCorrection(); }, this, m_correctionVariant);
    connect(sheet, &QDialog::finished, this, [this] { m_correctingNote.reset(); });
    present(sheet);
}

void MemoryListSheet::cancelCorrection() {
    m_correctingNote.reset();
    if (m_sheet)
        m_sheet->close();
}

void MemoryListSheet::saveCorrection() {
    if (!m_correctingNote)
        return;
    const QUuid id = m_correctingNote->id;
    // The sheet closes first; the store reads the text as typed and trims it itself.
    cancelCorrection();
    m_coordinator->coordinator().memory().correctNote(id, m_correctionText, m_coordinator->clock().now());
    refreshCoordinator();
}

void MemoryListSheet::openSection(const QString& path) {
    if (m_sheet)
        return;
    m_selectedSectionPath = path;
    QDialog* sheet = makeSectionSheet(path);
    connect(sheet, &QDialog::finished, this, [this] { m_selectedSectionPath.reset(); });
    present(sheet);
}

void MemoryListSheet::openPeriod(const PeriodSummary& period) {
    if (m_sheet)
        return;
    m_selectedPeriod = period;
    QDialog* sheet = makePeriodSheet(period);
    connect(sheet, &QDialog::finished, this, [this] { m_selectedPeriod.reset(); });
    present(sheet);
}

void MemoryListSheet::openMeeting(const MeetingRecord& meeting) {
    if (m_sheet)
        return;
    m_selectedMeeting = meeting;
    auto* sheet = new MeetingNotesSheet(meeting, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_selectedMeeting.reset(); });
    present(sheet);
}

void MemoryListSheet::present(QDialog* sheet) {
    m_sheet = sheet;
    sheet->open();
}

} // namespace wobblefen
