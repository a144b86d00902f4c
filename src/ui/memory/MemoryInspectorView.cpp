#include "ui/memory/MemoryInspectorView.h"

#include "coordinator/VovCoordinator.h"
#include "core/Clock.h"
#include "core/DisplayDates.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezCloseButton.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memory/MemoryListParts.h"
#include "ui/memory/MemoryScreenCoordinator.h"
#include "ui/memory/MemoryScreenTexts.h"
#include "ui/memory/MemorySheetStyle.h"
#include "ui/memory/PeriodDetailView.h"
#include "ui/memory/ReferenceSectionView.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;
using namespace MemoryListParts;

namespace {

constexpr int kSectionSpacing = 18;
const QString kDot = QStringLiteral(" \u00B7 ");

// A label on the left and its value on the right.
QWidget* labelValueRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("sessionRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, kRowPadding / 2, 0, kRowPadding / 2);
    line->addWidget(rowText(label, row), 1);
    KitLabel* shown = MemorySheetStyle::text(value, RevizUvera::onBackgroundSoft(), callout(), row);
    shown->setObjectName(QStringLiteral("sessionValue"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(shown, 1);
    return row;
}

// The collapsible row of one observation: its summary and when and from whom, and under it,
// made when first opened, what was observed and inferred with a "Delete".
class ObservationRow final : public QWidget {
public:
    ObservationRow(const DatedObservation& observation, bool expanded, std::function<void(bool)> onToggle,
                   std::function<void()> onDelete, QWidget* parent)
        : QWidget(parent), m_observation(observation), m_onToggle(std::move(onToggle)),
          m_onDelete(std::move(onDelete)) {
        setObjectName(QStringLiteral("observationRow"));
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, kRowPadding / 2, 0, kRowPadding / 2);
        stack->setSpacing(4);
        m_toggle = new MemoryRowButton(this);
        m_toggle->setObjectName(QStringLiteral("observationToggle"));
        m_toggle->setAccessibleName(observation.summary);
        auto* line = new QHBoxLayout(m_toggle);
        line->setContentsMargins(2, 4, 4, 4);
        line->setSpacing(6);
        m_closed =
            new SymbolView(QStringLiteral("chevron.right"), RevizUvera::onBackgroundSoft(), 12, m_toggle);
        m_open = new SymbolView(QStringLiteral("chevron.down"), RevizUvera::onBackgroundSoft(), 12, m_toggle);
        line->addWidget(m_closed, 0, Qt::AlignTop);
        line->addWidget(m_open, 0, Qt::AlignTop);
        line->addLayout(lineStack({rowText(observation.summary, m_toggle),
                                   rowCaption(DisplayDates::abbreviatedDateTime(observation.occurredAt) +
                                                  kDot + displayName(observation.source),
                                              m_toggle)}),
                        1);
        stack->addWidget(m_toggle);
        connect(m_toggle, &QAbstractButton::clicked, this, [this] {
            setExpanded(!isExpanded());
            if (m_onToggle)
                m_onToggle(isExpanded());
        });
        setExpanded(expanded);
    }

    bool isExpanded() const { return m_details && m_details->isVisibleTo(this); }

    void setExpanded(bool expanded) {
        if (expanded && !m_details)
            makeDetails();
        if (m_details)
            m_details->setVisible(expanded);
        m_closed->setVisible(!expanded);
        m_open->setVisible(expanded);
    }

private:
    void makeDetails() {
        m_details = new QWidget(this);
        m_details->setObjectName(QStringLiteral("observationDetails"));
        auto* stack = new QVBoxLayout(m_details);
        stack->setContentsMargins(20, 0, 0, 0);
        stack->setSpacing(3);
        const DatedObservation& o = m_observation;
        auto add = [&](const QString& text) {
            KitLabel* line = MemorySheetStyle::text(text, RevizUvera::onBackground(), small(), m_details);
            line->setObjectName(QStringLiteral("observationDetail"));
            stack->addWidget(line);
        };
        if (!o.observedFacts.isEmpty())
            add(QStringLiteral("Facts: ") + o.observedFacts.join(QStringLiteral("; ")));
        if (o.inference)
            add(QStringLiteral("Inference (not established): ") + *o.inference);
        if (o.uncertainty)
            add(QStringLiteral("Uncertainty: ") + *o.uncertainty);
        if (!o.tags.isEmpty())
            add(QStringLiteral("Tags: ") + o.tags.join(QStringLiteral(", ")));
        QPushButton* remove =
            destructiveButton(QStringLiteral("Delete"), QStringLiteral("deleteObservationButton"), m_details);
        connect(remove, &QAbstractButton::clicked, this, [this] {
            if (m_onDelete)
                m_onDelete();
        });
        stack->addWidget(remove, 0, Qt::AlignRight);
        static_cast<QVBoxLayout*>(layout())->addWidget(m_details);
    }

    DatedObservation m_observation;
    std::function<void(bool)> m_onToggle;
    std::function<void()> m_onDelete;
    MemoryRowButton* m_toggle;
    SymbolView* m_closed;
    SymbolView* m_open;
    QWidget* m_details = nullptr;
};

} // namespace

MemoryInspectorView::MemoryInspectorView(MemoryScreenCoordinator& coordinator,
                                         std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : MemoryListSheet(coordinator, kRowsPerStep, CorrectNoteSheet::Variant::inspector, parent),
      m_dialogs(std::move(dialogs)) {
    setObjectName(QStringLiteral("memoryInspectorView"));
    setWindowTitle(QStringLiteral("Memory inspector"));
    prepareSheet(this, kMinimumSize);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Header: the resident memory's size, then the two memory-wide actions and the close control.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(kMargin, kMargin - 4, kMargin, kSpacing);
    header->setSpacing(kSpacing);
    m_residentLine = dimmed(QString(), small(), this);
    m_residentLine->setObjectName(QStringLiteral("residentMemoryLine"));
    header->addWidget(m_residentLine, 1);
    QPushButton* exportButton = button(QStringLiteral("Export\u2026"), QStringLiteral("exportButton"), this);
    header->addWidget(exportButton);
    QPushButton* deleteAll = destructiveButton(QStringLiteral("Delete all memory\u2026"),
                                               QStringLiteral("deleteAllMemoryButton"), this);
    header->addWidget(deleteAll);
    header->addWidget(new RurezCloseButton(this), 0, Qt::AlignVCenter);
    stack->addLayout(header);
    connect(exportButton, &QAbstractButton::clicked, this, &MemoryInspectorView::exportMemory);
    connect(deleteAll, &QAbstractButton::clicked, this, &MemoryInspectorView::askDeleteAll);

    m_scroll = scrollArea(QStringLiteral("inspectorScrollArea"), this);
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("inspectorContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, kSpacing, kMargin, kMargin);
    column->setSpacing(kSectionSpacing);
    m_scroll->setWidget(content);
    stack->addWidget(m_scroll, 1);

    // 1. The daily session.
    m_sessionSection = new QWidget(content);
    m_sessionSection->setObjectName(QStringLiteral("sessionSection"));
    {
        auto* session = new QVBoxLayout(m_sessionSection);
        session->setContentsMargins(0, 0, 0, 0);
        session->setSpacing(6);
        session->addWidget(sectionHeader(QStringLiteral("Daily session"), m_sessionSection));
        m_sessionRows = new KeyedRowColumn(KeyedRowColumn::Style::plain, m_sessionSection);
        session->addWidget(m_sessionRows);
        m_previousDay = new QWidget(m_sessionSection);
        m_previousDay->setObjectName(QStringLiteral("previousDayBlock"));
        auto* previous = new QVBoxLayout(m_previousDay);
        previous->setContentsMargins(0, 2, 0, 2);
        previous->setSpacing(2);
        m_previousDayTitle = dimmed(QString(), small(), m_previousDay);
        m_previousDayTitle->setObjectName(QStringLiteral("previousDayTitle"));
        m_previousDaySummary =
            MemorySheetStyle::text(QString(), RevizUvera::onBackground(), callout(), m_previousDay);
        m_previousDaySummary->setObjectName(QStringLiteral("previousDaySummary"));
        previous->addWidget(m_previousDayTitle);
        previous->addWidget(m_previousDaySummary);
        session->addWidget(m_previousDay);
        QPushButton* rollover = button(QStringLiteral("Start a new session (roll over now)"),
                                       QStringLiteral("startNewSessionButton"), m_sessionSection);
        session->addWidget(rollover, 0, Qt::AlignLeft);
        connect(rollover, &QAbstractButton::clicked, this, &MemoryInspectorView::startNewSession);
    }
    column->addWidget(m_sessionSection);

    using Style = KeyedRowColumn::Style;
    auto section = [&](const char* name, QWidget* sectionHeaderWidget, const QString& emptyText) {
        auto* made = new MemoryListSection(QString::fromLatin1(name), sectionHeaderWidget, Style::plain,
                                           emptyText, content);
        column->addWidget(made);
        return made;
    };
    m_proposedSection = section(
        "proposedSectionsSection",
        sectionHeader(QStringLiteral("Proposed reference sections (need your confirmation)"), content), {});
    m_patternsSection =
        section("patternsSection",
                sectionHeader(QStringLiteral("Patterns (synthesized, descriptive only)"), content), {});
    const QList<MemoryCategory> categories = allMemoryCategories();
    for (qsizetype i = 0; i < categories.size(); ++i) {
        m_noteHeaders[i] = categoryHeader(QString(), content);
        m_noteSections[i] = section("notesSection", m_noteHeaders[i], {});
        m_noteSections[i]->setProperty("category", enumName(categories[i]));
    }
    m_referenceSection = section(
        "referenceSection",
        sectionHeader(QStringLiteral("Reference memory (table of contents \u2014 tap to open a section)"),
                      content),
        QStringLiteral("No reference sections yet."));
    m_observationsSection = section(
        "observationsSection",
        sectionHeader(QStringLiteral("Observations (chronological archive, newest first)"), content),
        QStringLiteral("None yet \u2014 the librarian records meaningful dated observations as you chat."));
    m_meetingsSection = section("meetingsSection", sectionHeader(QStringLiteral("Meeting notes"), content),
                                QStringLiteral("None yet \u2014 record a Zoom call from the chat header."));
    m_dailySection =
        section("dailySummariesSection", sectionHeader(QStringLiteral("Daily summaries"), content),
                QStringLiteral("Created at each session rollover."));
    m_weeklySection = section(
        "weeklySummariesSection", sectionHeader(QStringLiteral("Weekly summaries"), content),
        QStringLiteral("Created once a week of daily summaries exists. Raw observations are always kept."));
    column->addStretch();

    // The rest of a long list is made as it scrolls into view.
    followScrolling(m_scroll);
    followChanges({&VovCoordinator::memoryNotesChanged, &VovCoordinator::memoryPatternsChanged,
                   &VovCoordinator::memoryTokenEstimateChanged, &VovCoordinator::dailySessionsChanged,
                   &VovCoordinator::referenceSectionsChanged, &VovCoordinator::recentObservationsChanged,
                   &VovCoordinator::periodSummariesChanged, &VovCoordinator::meetingRecordsChanged});
    // The published state as it stands, made before the sheet is first shown.
    updateNow();
}

MemoryInspectorView::~MemoryInspectorView() = default;

QList<MemoryListSection*> MemoryInspectorView::sections() const {
    QList<MemoryListSection*> all{m_proposedSection, m_patternsSection};
    for (MemoryListSection* notes : m_noteSections)
        all << notes;
    all << m_referenceSection << m_observationsSection << m_meetingsSection << m_dailySection
        << m_weeklySection;
    return all;
}

QMessageBox* MemoryInspectorView::deleteConfirmation() const {
    return m_deleteConfirm;
}

bool MemoryInspectorView::showDeleteConfirm() const {
    return m_deleteConfirm && m_deleteConfirm->isVisible();
}

void MemoryInspectorView::rebuild() {
    const VovCoordinator& c = m_coordinator->coordinator();
    m_residentLine->setText(MemoryScreenTexts::residentMemoryLine(c.memoryTokenEstimate()));
    updateSession();

    m_rows->begin();
    m_rows->place(
        m_proposedSection, m_proposedRows, c.proposedSections(), true, pathKey,
        [this](const ReferenceSectionMeta& meta, QWidget* parent) { return makeProposedRow(meta, parent); });
    m_rows->place(
        m_patternsSection, m_patternRows, c.memoryPatterns(), true, idKey<PatternNote>,
        [this](const PatternNote& pattern, QWidget* parent) { return makePatternRow(pattern, parent); });

    const QList<MemoryCategory> categories = allMemoryCategories();
    std::array<QList<MemoryNote>, 7> byCategory;
    for (const MemoryNote& note : c.memoryNotes())
        byCategory[categories.indexOf(note.category)] << note;
    for (qsizetype i = 0; i < categories.size(); ++i) {
        m_noteHeaders[i]->setText(MemoryScreenTexts::categoryHeader(categories[i], byCategory[i].size()));
        m_rows->place(m_noteSections[i], m_noteRows[i], byCategory[i], true, idKey<MemoryNote>,
                      [this](const MemoryNote& note, QWidget* parent) { return makeNoteRow(note, parent); });
    }

    m_rows->place(m_referenceSection, m_referenceRows, m_coordinator->tocEntries(), false, entryKey,
                  [this](const TOCEntry& entry, QWidget* parent) { return makeReferenceRow(entry, parent); });
    m_rows->place(
        m_observationsSection, m_observationRows, c.recentObservations(), false, idKey<DatedObservation>,
        [this](const DatedObservation& o, QWidget* parent) { return makeObservationRow(o, parent); });
    m_rows->place(
        m_meetingsSection, m_meetingRows, c.meetingRecords(), false, idKey<MeetingRecord>,
        [this](const MeetingRecord& meeting, QWidget* parent) { return makeMeetingRow(meeting, parent); });
    m_rows->place(
        m_dailySection, m_dailyRows, c.dailySummaries(), false, idKey<PeriodSummary>,
        [this](const PeriodSummary& s, QWidget* parent) { return makeSummaryRow(s, false, parent); });
    m_rows->place(
        m_weeklySection, m_weeklyRows, c.weeklySummaries(), false, idKey<PeriodSummary>,
        [this](const PeriodSummary& s, QWidget* parent) { return makeSummaryRow(s, true, parent); });
    // Forget observations that are gone.
    for (auto it = m_expandedObservations.begin(); it != m_expandedObservations.end();)
        it = m_observationRows.row(*it) || m_rows->isCut() ? std::next(it) : m_expandedObservations.erase(it);
}

void MemoryInspectorView::updateSession() {
    const VovCoordinator& c = m_coordinator->coordinator();
    // Label and value, kept by label.
    QList<QString> values;
    static const QString kLabels[] = {QStringLiteral("Active since"), QStringLiteral("Turns today"),
                                      QStringLiteral("Chat buffer")};
    if (const std::optional<DailySession>& active = c.activeDailySession())
        values = {active->dayKey + u' ' + DisplayDates::shortTime(active->startedAt),
                  QString::number(active->turnCount), QStringLiteral("last 30 messages")};
    QList<QString> keyed;
    for (qsizetype i = 0; i < values.size(); ++i)
        keyed << kLabels[i] + u'\n' + values[i];
    int ignored = 0;
    m_sessionRows->setRows(m_sessionKeeper.rows(
        keyed, keyed.size(), [](const QString& entry) { return entry.section(u'\n', 0, 0); },
        [this](const QString& entry) {
            return labelValueRow(entry.section(u'\n', 0, 0), entry.section(u'\n', 1), m_sessionRows);
        },
        ignored));
    m_sessionRows->setVisible(!keyed.isEmpty());

    const std::optional<DailySession>& previous = c.previousDailySession();
    const bool showPrevious = previous && previous->summary;
    if (showPrevious) {
        m_previousDayTitle->setText(QStringLiteral("Previous day (") + previous->dayKey + u')');
        m_previousDaySummary->setText(*previous->summary);
    }
    m_previousDay->setVisible(showPrevious);
}

// ---- rows ----

QWidget* MemoryInspectorView::makeProposedRow(const ReferenceSectionMeta& meta, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("proposedSectionRow"));
    QHBoxLayout* line = rowLayout(row);
    line->addLayout(lineStack({rowText(meta.title + QStringLiteral(" \u2014 ") + meta.path, row),
                               rowCaption(meta.summary, row)}),
                    1);
    StampedButton* confirm =
        stampedButton(QStringLiteral("Confirm"), true, QStringLiteral("confirmSectionButton"), row);
    StampedButton* reject =
        stampedButton(QStringLiteral("Reject"), false, QStringLiteral("rejectSectionButton"), row);
    line->addWidget(confirm, 0, Qt::AlignVCenter);
    line->addWidget(reject, 0, Qt::AlignVCenter);
    const QString path = meta.path;
    connect(confirm, &QAbstractButton::clicked, this, [this, path] { confirmSection(path); });
    connect(reject, &QAbstractButton::clicked, this, [this, path] { rejectSection(path); });
    return row;
}

QWidget* MemoryInspectorView::makePatternRow(const PatternNote& pattern, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("patternRow"));
    QHBoxLayout* line = rowLayout(row);
    line->addLayout(
        lineStack({rowText(pattern.text, row), rowCaption(MemoryScreenTexts::patternCaption(pattern), row)}),
        1);
    QPushButton* remove =
        destructiveButton(QStringLiteral("Delete"), QStringLiteral("deletePatternButton"), row);
    line->addWidget(remove, 0, Qt::AlignVCenter);
    const QUuid id = pattern.id;
    connect(remove, &QAbstractButton::clicked, this, [this, id] { deleteNote(id); });
    return row;
}

QWidget* MemoryInspectorView::makeNoteRow(const MemoryNote& note, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("noteRow"));
    QHBoxLayout* line = rowLayout(row);
    line->addLayout(
        lineStack({rowText(note.text, row), rowCaption(MemoryScreenTexts::noteCaption(note), row)}), 1);
    QPushButton* correct = button(QStringLiteral("Correct"), QStringLiteral("correctNoteButton"), row);
    QPushButton* remove =
        destructiveButton(QStringLiteral("Delete"), QStringLiteral("deleteNoteButton"), row);
    line->addWidget(correct, 0, Qt::AlignVCenter);
    line->addWidget(remove, 0, Qt::AlignVCenter);
    connect(correct, &QAbstractButton::clicked, this, [this, note] { beginCorrection(note); });
    const QUuid id = note.id;
    connect(remove, &QAbstractButton::clicked, this, [this, id] { deleteNote(id); });
    return row;
}

QWidget* MemoryInspectorView::makeReferenceRow(const TOCEntry& entry, QWidget* parent) {
    auto* row = new MemoryRowButton(parent);
    row->setObjectName(QStringLiteral("referenceRow"));
    row->setAccessibleName(entry.title);
    QHBoxLayout* line = rowLayout(row);
    line->setContentsMargins(4, kRowPadding, 4, kRowPadding);
    line->addLayout(
        lineStack({rowText(entry.title + QStringLiteral(" (") + QString::number(entry.itemCount) + u')', row),
                   rowCaption(entry.path, row)}),
        1);
    if (entry.lastUpdatedAt) {
        KitLabel* date = rowCaption(DisplayDates::abbreviatedDate(*entry.lastUpdatedAt), row);
        date->setObjectName(QStringLiteral("referenceUpdated"));
        date->setWordWrap(false);
        line->addWidget(date, 0, Qt::AlignTop);
    }
    const QString path = entry.path;
    connect(row, &QAbstractButton::clicked, this, [this, path] { openSection(path); });
    return row;
}

QWidget* MemoryInspectorView::makeObservationRow(const DatedObservation& observation, QWidget* parent) {
    const QUuid id = observation.id;
    return new ObservationRow(
        observation, m_expandedObservations.contains(id),
        [this, id](bool expanded) {
            if (expanded)
                m_expandedObservations.insert(id);
            else
                m_expandedObservations.remove(id);
        },
        [this, id] {
            m_coordinator->coordinator().observations().remove(id);
            refreshCoordinator();
        },
        parent);
}

QWidget* MemoryInspectorView::makeMeetingRow(const MeetingRecord& meeting, QWidget* parent) {
    auto* row = new MemoryRowButton(parent);
    row->setObjectName(QStringLiteral("meetingRow"));
    QHBoxLayout* line = rowLayout(row);
    line->setContentsMargins(4, kRowPadding, 4, kRowPadding);
    line->addLayout(lineStack({rowText(DisplayDates::abbreviatedDateTime(meeting.startedAt) + kDot +
                                           MemoryScreenTexts::meetingLine(meeting),
                                       row),
                               rowCaption(MemoryScreenTexts::meetingStatusLabel(meeting.status), row)}),
                    1);
    connect(row, &QAbstractButton::clicked, this, [this, meeting] { openMeeting(meeting); });
    return row;
}

QWidget* MemoryInspectorView::makeSummaryRow(const PeriodSummary& summary, bool weekly, QWidget* parent) {
    auto* row = new MemoryRowButton(parent);
    row->setObjectName(weekly ? QStringLiteral("weeklySummaryRow") : QStringLiteral("dailySummaryRow"));
    QHBoxLayout* line = rowLayout(row);
    line->setContentsMargins(4, kRowPadding, 4, kRowPadding);
    QString dates = DisplayDates::abbreviatedDate(summary.startDate);
    if (weekly)
        dates += QStringLiteral(" \u2192 ") + DisplayDates::abbreviatedDate(summary.endDate);
    KitLabel* title = rowText(dates, row);
    auto* text = new ClampedText(summary.summary, small(), RevizUvera::onBackgroundSoft(), 2, row);
    text->setObjectName(QStringLiteral("summaryText"));
    line->addLayout(lineStack({title, text}), 1);
    connect(row, &QAbstractButton::clicked, this, [this, summary] { openPeriod(summary); });
    return row;
}

// ---- actions ----

void MemoryInspectorView::exportMemory() {
    QCoro::connect(exportTask(QPointer<MemoryInspectorView>(this), m_coordinator, m_dialogs), this, [] {});
}

QCoro::Task<void> MemoryInspectorView::exportTask(QPointer<MemoryInspectorView> self,
                                                  MemoryScreenCoordinator* coordinator,
                                                  std::shared_ptr<Dialogs> dialogs) {
    // The whole text is built before anything is asked.
    QString text = co_await coordinator->exportMemoryText();
    const MemoryExport::Outcome outcome =
        co_await MemoryExport::save(QPointer<QWidget>(self.data()), dialogs, std::move(text));
    if (self)
        Q_EMIT self->exportFinished(outcome);
}

void MemoryInspectorView::askDeleteAll() {
    if (m_deleteConfirm)
        return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteAllConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    ThemeEnvironment::followPresenter(box);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Delete all memory?"));
    box->setText(QStringLiteral("Delete all memory?"));
    box->setInformativeText(QStringLiteral("This permanently deletes everything the app remembers about you: "
                                           "all notes, patterns, reference memory, "
                                           "observations, summaries, sessions, and chat history. Settings, "
                                           "rules, API keys, and activity history are "
                                           "kept."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete all memory"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteAllButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelDeleteAllButton"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked != remove)
            return;
        // Republishes by itself, and goes on if the inspector closes.
        QCoro::connect(m_coordinator->deleteAllMemory(), this, [] {});
    });
    m_deleteConfirm = box;
    box->open();
}

void MemoryInspectorView::startNewSession() {
    QCoro::connect(m_coordinator->startNewSession(), this, [] {});
}

QDialog* MemoryInspectorView::makeSectionSheet(const QString& path) {
    return new ReferenceSectionView(*m_coordinator, path, this);
}

QDialog* MemoryInspectorView::makePeriodSheet(const PeriodSummary& period) {
    return new PeriodDetailView(*m_coordinator, period, this);
}

} // namespace wobblefen
