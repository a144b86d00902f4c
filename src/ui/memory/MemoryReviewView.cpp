#include "ui/memory/MemoryReviewView.h"

#include "coordinator/VovCoordinator.h"
#include "core/Clock.h"
#include "core/DisplayDates.h"
#include "memory/MemoryStore.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezPageTitle.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/StickyNoteView.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memory/MemoryListParts.h"
#include "ui/memory/MemoryScreenCoordinator.h"
#include "ui/memory/MemoryScreenTexts.h"
#include "ui/memory/MemorySheetStyle.h"
#include "ui/memory/PeriodReviewView.h"
#include "ui/memory/ReferenceSectionReviewView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;
using namespace MemoryListParts;

namespace {

constexpr int kSectionSpacing = 16;
constexpr int kStickyMargin = 12;

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("headerDivider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::hairline(), this));
    }
};

} // namespace

MemoryReviewView::MemoryReviewView(MemoryScreenCoordinator& coordinator, QWidget* parent)
    : MemoryListSheet(coordinator, kRowsPerStep, CorrectNoteSheet::Variant::review, parent) {
    setObjectName(QStringLiteral("memoryReviewView"));
    setWindowTitle(QStringLiteral("Memory"));
    prepareSheet(this, kMinimumSize);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    header->setSpacing(kSpacing);
    header->addWidget(
        new RurezPageTitle(QStringLiteral("What your wobbler remembers"),
                           QStringLiteral("Review it, correct what's wrong, forget what you don't "
                                          "want kept."),
                           this),
        1, Qt::AlignTop);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    done->setAutoDefault(true);
    header->addWidget(done, 0, Qt::AlignTop);
    stack->addLayout(header);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    stack->addWidget(new Divider(this));

    m_scroll = scrollArea(QStringLiteral("reviewScrollArea"), this);
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("reviewContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSectionSpacing);
    m_scroll->setWidget(content);
    stack->addWidget(m_scroll, 1);

    // 1. The sticky note, alone, while nothing is remembered.
    m_sticky = new QWidget(content);
    m_sticky->setObjectName(QStringLiteral("emptyMemoryNote"));
    {
        auto* line = new QHBoxLayout(m_sticky);
        line->setContentsMargins(0, kStickyMargin, 0, kStickyMargin);
        line->addStretch();
        line->addWidget(
            new StickyNoteView(QStringLiteral("nothing here yet!"),
                               QStringLiteral("As you chat, your wobbler remembers what matters \u2014 "
                                              "goals, deadlines, preferences. It all shows up here, and "
                                              "you can correct or forget any of it."),
                               -1.5, m_sticky));
        line->addStretch();
    }
    column->addWidget(m_sticky);

    using Style = KeyedRowColumn::Style;
    auto section = [&](const char* name, QWidget* sectionHeaderWidget) {
        auto* made =
            new MemoryListSection(QString::fromLatin1(name), sectionHeaderWidget, Style::inset, {}, content);
        column->addWidget(made);
        return made;
    };
    m_proposedSection =
        section("proposedSectionsSection",
                sectionHeader(QStringLiteral("Your wobbler wants to organize something new"), content));
    const QList<MemoryCategory> categories = allMemoryCategories();
    for (qsizetype i = 0; i < categories.size(); ++i) {
        m_noteSections[i] =
            section("notesSection", categoryHeader(displayName(categories[i]).toUpper(), content));
        m_noteSections[i]->setProperty("category", enumName(categories[i]));
    }
    m_patternsSection =
        section("patternsSection", sectionHeader(QStringLiteral("Things your wobbler has noticed"), content));
    m_meetingsSection = section("meetingsSection", sectionHeader(QStringLiteral("Meeting notes"), content));
    m_connectionsSection =
        section("connectionsSection", sectionHeader(QStringLiteral("From your connections"), content));
    m_earlierSection = section("earlierDaysSection", sectionHeader(QStringLiteral("Earlier days"), content));
    column->addStretch();

    followScrolling(m_scroll);
    followChanges({&VovCoordinator::memoryNotesChanged, &VovCoordinator::memoryPatternsChanged,
                   &VovCoordinator::referenceSectionsChanged, &VovCoordinator::periodSummariesChanged,
                   &VovCoordinator::meetingRecordsChanged});
    // The published state as it stands, made before the sheet is first shown.
    updateNow();
}

MemoryReviewView::~MemoryReviewView() = default;

QList<MemoryListSection*> MemoryReviewView::sections() const {
    QList<MemoryListSection*> all{m_proposedSection};
    for (MemoryListSection* notes : m_noteSections)
        all << notes;
    all << m_patternsSection << m_meetingsSection << m_connectionsSection << m_earlierSection;
    return all;
}

bool MemoryReviewView::isEmpty() const {
    const VovCoordinator& c = m_coordinator->coordinator();
    return c.memoryNotes().isEmpty() && c.memoryPatterns().isEmpty() && c.proposedSections().isEmpty() &&
           m_coordinator->tocEntries().isEmpty() && c.weeklySummaries().isEmpty() &&
           c.dailySummaries().isEmpty() && c.meetingRecords().isEmpty();
}

void MemoryReviewView::rebuild() {
    const VovCoordinator& c = m_coordinator->coordinator();
    m_sticky->setVisible(isEmpty());

    m_rows->begin();
    m_rows->place(
        m_proposedSection, m_proposedRows, c.proposedSections(), true, pathKey,
        [this](const ReferenceSectionMeta& meta, QWidget* parent) { return makeProposedRow(meta, parent); });
    const QList<MemoryCategory> categories = allMemoryCategories();
    std::array<QList<MemoryNote>, 7> byCategory;
    for (const MemoryNote& note : c.memoryNotes())
        byCategory[categories.indexOf(note.category)] << note;
    for (qsizetype i = 0; i < categories.size(); ++i)
        m_rows->place(m_noteSections[i], m_noteRows[i], byCategory[i], true, idKey<MemoryNote>,
                      [this](const MemoryNote& note, QWidget* parent) { return makeNoteRow(note, parent); });
    m_rows->place(
        m_patternsSection, m_patternRows, c.memoryPatterns(), true, idKey<PatternNote>,
        [this](const PatternNote& pattern, QWidget* parent) { return makePatternRow(pattern, parent); });
    m_rows->place(
        m_meetingsSection, m_meetingRows, c.meetingRecords(), true, idKey<MeetingRecord>,
        [this](const MeetingRecord& meeting, QWidget* parent) { return makeMeetingRow(meeting, parent); });
    m_rows->place(
        m_connectionsSection, m_connectionRows, m_coordinator->tocEntries(), true, entryKey,
        [this](const TOCEntry& entry, QWidget* parent) { return makeConnectionRow(entry, parent); });
    QList<PeriodSummary> earlier = c.weeklySummaries();
    earlier << c.dailySummaries();
    m_rows->place(
        m_earlierSection, m_earlierRows, earlier, true, idKey<PeriodSummary>,
        [this](const PeriodSummary& summary, QWidget* parent) { return makeEarlierRow(summary, parent); });
}

// ---- rows ----

QWidget* MemoryReviewView::makeProposedRow(const ReferenceSectionMeta& meta, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("proposedSectionRow"));
    QHBoxLayout* line = rowLayout(row);
    line->addLayout(lineStack({rowText(meta.title, row), rowCaption(meta.summary, row)}), 1);
    StampedButton* keep =
        stampedButton(QStringLiteral("Keep"), true, QStringLiteral("keepSectionButton"), row);
    StampedButton* decline =
        stampedButton(QStringLiteral("No thanks"), false, QStringLiteral("declineSectionButton"), row);
    line->addWidget(keep, 0, Qt::AlignVCenter);
    line->addWidget(decline, 0, Qt::AlignVCenter);
    const QString path = meta.path;
    connect(keep, &QAbstractButton::clicked, this, [this, path] { confirmSection(path); });
    connect(decline, &QAbstractButton::clicked, this, [this, path] { rejectSection(path); });
    return row;
}

QWidget* MemoryReviewView::makeNoteRow(const MemoryNote& note, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("noteRow"));
    QHBoxLayout* line = rowLayout(row);
    line->addWidget(rowText(note.text, row), 1);
    QPushButton* correct = button(QStringLiteral("Correct"), QStringLiteral("correctNoteButton"), row);
    QPushButton* forget =
        destructiveButton(QStringLiteral("Forget"), QStringLiteral("forgetNoteButton"), row);
    line->addWidget(correct, 0, Qt::AlignVCenter);
    line->addWidget(forget, 0, Qt::AlignVCenter);
    connect(correct, &QAbstractButton::clicked, this, [this, note] { beginCorrection(note); });
    const QUuid id = note.id;
    connect(forget, &QAbstractButton::clicked, this, [this, id] { deleteNote(id); });
    return row;
}

QWidget* MemoryReviewView::makePatternRow(const PatternNote& pattern, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("patternRow"));
    QHBoxLayout* line = rowLayout(row);
    line->addLayout(lineStack({rowText(pattern.text, row),
                               rowCaption(QStringLiteral("first noticed ") +
                                              DisplayDates::abbreviatedDate(pattern.firstObservedAt),
                                          row)}),
                    1);
    QPushButton* forget =
        destructiveButton(QStringLiteral("Forget"), QStringLiteral("forgetPatternButton"), row);
    line->addWidget(forget, 0, Qt::AlignVCenter);
    const QUuid id = pattern.id;
    connect(forget, &QAbstractButton::clicked, this, [this, id] { deleteNote(id); });
    return row;
}

QWidget* MemoryReviewView::makeMeetingRow(const MeetingRecord& meeting, QWidget* parent) {
    auto* row = new MemoryRowButton(parent);
    row->setObjectName(QStringLiteral("meetingRow"));
    QHBoxLayout* line = rowLayout(row);
    line->setContentsMargins(4, kRowPadding, 4, kRowPadding);
    line->addLayout(lineStack({rowText(MemoryScreenTexts::meetingLine(meeting), row),
                               rowCaption(DisplayDates::abbreviatedDateTime(meeting.startedAt), row)}),
                    1);
    if (meeting.status != MeetingRecord::Status::done) {
        KitLabel* status = rowCaption(enumName(meeting.status), row);
        status->setObjectName(QStringLiteral("meetingStatus"));
        status->setWordWrap(false);
        line->addWidget(status, 0, Qt::AlignVCenter);
    }
    connect(row, &QAbstractButton::clicked, this, [this, meeting] { openMeeting(meeting); });
    return row;
}

QWidget* MemoryReviewView::makeConnectionRow(const TOCEntry& entry, QWidget* parent) {
    auto* row = new MemoryRowButton(parent);
    row->setObjectName(QStringLiteral("connectionRow"));
    row->setAccessibleName(entry.title);
    QHBoxLayout* line = rowLayout(row);
    line->setContentsMargins(4, kRowPadding, 4, kRowPadding);
    line->setSpacing(4);
    line->addWidget(rowTitle(entry.title, row), 0);
    KitLabel* count = dimmed(QStringLiteral("(") + QString::number(entry.itemCount) + u')', callout(), row);
    count->setObjectName(QStringLiteral("connectionCount"));
    count->setWordWrap(false);
    line->addWidget(count, 0);
    line->addStretch(1);
    auto* chevron =
        new SymbolView(QStringLiteral("chevron.right"), RevizUvera::onBackgroundSoft().opacity(0.6), 11, row);
    line->addWidget(chevron, 0, Qt::AlignVCenter);
    const QString path = entry.path;
    connect(row, &QAbstractButton::clicked, this, [this, path] { openSection(path); });
    return row;
}

QWidget* MemoryReviewView::makeEarlierRow(const PeriodSummary& summary, QWidget* parent) {
    auto* row = new MemoryRowButton(parent);
    const bool weekly = summary.periodType == PeriodType::week;
    row->setObjectName(weekly ? QStringLiteral("weeklySummaryRow") : QStringLiteral("dailySummaryRow"));
    QHBoxLayout* line = rowLayout(row);
    line->setContentsMargins(4, kRowPadding, 4, kRowPadding);
    const QString date = DisplayDates::abbreviatedDate(summary.startDate);
    KitLabel* title = rowText(weekly ? QStringLiteral("Week of ") + date : date, row);
    auto* text = new ClampedText(summary.summary, small(), RevizUvera::onBackgroundSoft(), 2, row);
    text->setObjectName(QStringLiteral("summaryText"));
    line->addLayout(lineStack({title, text}), 1);
    connect(row, &QAbstractButton::clicked, this, [this, summary] { openPeriod(summary); });
    return row;
}

// ---- actions ----

QDialog* MemoryReviewView::makeSectionSheet(const QString& path) {
    return new ReferenceSectionReviewView(*m_coordinator, path, this);
}

QDialog* MemoryReviewView::makePeriodSheet(const PeriodSummary& period) {
    return new PeriodReviewView(period, this);
}

} // namespace wobblefen
