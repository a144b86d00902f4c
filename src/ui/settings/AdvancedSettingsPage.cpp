#include "ui/settings/AdvancedSettingsPage.h"

#include "coordinator/VovCoordinator.h"
#include "core/DisplayDates.h"
#include "librarian/VovDataAccessLogic.h"
#include "memory/DailySession.h"
#include "records/BuildInfo.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memory/CoordinatorMemorySheets.h"
#include "ui/memory/MemoryInspectorView.h"
#include "ui/settings/DiagnosticsSections.h"
#include "ui/settings/SettingsStepper.h"
#include "ui/settings/SettingsViewState.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wobblefen {

const QList<AdvancedSettingsPage::Schedule>& AdvancedSettingsPage::schedules() {
    static const QList<Schedule> list{
        {"canvasSync", QStringLiteral("Canvas sync: every "), QStringLiteral(" min"), 15, 360, 15,
         &VovSettings::canvasSyncIntervalMinutes},
        {"calendarSync", QStringLiteral("Calendar sync: every "), QStringLiteral(" min"), 15, 360, 15,
         &VovSettings::calendarSyncIntervalMinutes},
        {"deadlineReminders", QStringLiteral("Deadline reminders: due within "), QStringLiteral(" h"), 6, 72,
         6, &VovSettings::canvasDeadlineReminderHours},
        {"cloudSync", QStringLiteral("Cloud sync: every "), QStringLiteral(" min"), 5, 360, 5,
         &VovSettings::cloudSyncIntervalMinutes},
    };
    return list;
}

AdvancedSettingsPage::AdvancedSettingsPage(VovCoordinator& coordinator, SettingsViewState& state,
                                           QWidget* parent)
    : SettingsForm(parent), m_coordinator(coordinator), m_state(state),
      m_dialogs(std::make_shared<WidgetDialogs>()), m_fileDialogs(std::make_shared<SystemFileDialogs>()),
      m_memorySheets(std::make_unique<CoordinatorMemorySheets>(coordinator)) {
    setObjectName(QStringLiteral("advancedPage"));
    buildBuild();
    buildSchedules();
    buildSources();
    buildSession();
    buildMemory();
    buildPermissions();
    m_diagnostics = new DiagnosticsSections(m_coordinator, *this);

    connect(&m_coordinator, &VovCoordinator::settingsSnapshotChanged, this,
            &AdvancedSettingsPage::syncSchedules);
    connect(&m_state, &SettingsViewState::changed, this, &AdvancedSettingsPage::syncSources);
    connect(&m_coordinator, &VovCoordinator::dailySessionsChanged, this, &AdvancedSettingsPage::syncSession);
    connect(&m_coordinator, &VovCoordinator::memoryTokenEstimateChanged, this,
            &AdvancedSettingsPage::syncMemory);
    connect(&m_coordinator, &VovCoordinator::capturePermissionsChanged, this,
            &AdvancedSettingsPage::syncPermissions);
    syncSchedules();
    syncSources();
    syncSession();
    syncMemory();
    syncPermissions();
}

AdvancedSettingsPage::~AdvancedSettingsPage() {
    // The inspector reads the memory through the page's adapter: it goes first.
    delete m_inspector;
}

QString AdvancedSettingsPage::sessionLine(const QString& dayKey, const QString& startTime, int turns) {
    return dayKey + QStringLiteral(", started ") + startTime + QStringLiteral(" \u00B7 ") +
           QString::number(turns) + QStringLiteral(" turns");
}

QString AdvancedSettingsPage::residentLine(int tokens) {
    return QStringLiteral("\u2248 %1 tokens (soft %2, cap %3)")
        .arg(QString::number(tokens), QString::number(kResidentSoftLimit), QString::number(kResidentCap));
}

void AdvancedSettingsPage::showEvent(QShowEvent* event) {
    SettingsForm::showEvent(event);
    // Each showing brings the published state up to date once.
    m_coordinator.refresh(m_coordinator.clock().now());
}

bool AdvancedSettingsPage::event(QEvent* event) {
    const bool handled = SettingsForm::event(event);
    // The delete buttons' symbols are tinted for the scheme they were made in.
    if (ThemeEnvironment::isRestyleEvent(event) && m_sourceRows)
        rebuildSourceRows();
    return handled;
}

// ---- Build ----

void AdvancedSettingsPage::buildBuild() {
    SettingsSection* section =
        addSection(QStringLiteral("Build"), QStringLiteral("hammer"), QStringLiteral("buildSection"));
    section->addRow(labeledValue(QStringLiteral("Version"), BuildInfo::summary(),
                                 QStringLiteral("buildVersion"), section));
    section->addRow(labeledValue(QStringLiteral("Backend"), BuildInfo::backendDisplay(),
                                 QStringLiteral("buildBackend"), section));
    section->addRow(
        caption(QStringLiteral("Quote the version and backend when reporting bugs \u2014 two builds of "
                               "the same version can differ."),
                section));
}

// ---- Sync schedules ----

void AdvancedSettingsPage::buildSchedules() {
    SettingsSection* section = addSection(QStringLiteral("Sync schedules"), QStringLiteral("clock"),
                                          QStringLiteral("schedulesSection"));
    for (const Schedule& schedule : schedules()) {
        const QString key = QString::fromLatin1(schedule.key);
        auto* stepper =
            new SettingsStepper(schedule.prefix, schedule.suffix, schedule.minimum, schedule.maximum,
                                schedule.step, key + QStringLiteral("Stepper"), section);
        qint64 VovSettings::*field = schedule.field;
        connect(stepper, &SettingsStepper::stepped, this,
                [this, field](qint64 value) { setSchedule(field, value); });
        section->addRow(stepper);
        m_steppers.insert(key, stepper);
    }
}

SettingsStepper* AdvancedSettingsPage::stepper(const QString& key) const {
    return m_steppers.value(key);
}

void AdvancedSettingsPage::setSchedule(qint64 VovSettings::*field, qint64 value) {
    // Stored as stepped: the stepper's range is the only bound here.
    m_coordinator.updateSettings([field, value](VovSettings& s) { s.*field = value; });
}

void AdvancedSettingsPage::syncSchedules() {
    const VovSettings& settings = m_coordinator.settingsSnapshot();
    for (const Schedule& schedule : schedules())
        m_steppers.value(QString::fromLatin1(schedule.key))->setValue(settings.*(schedule.field));
}

// ---- Vov data sources ----

void AdvancedSettingsPage::buildSources() {
    m_sourcesSection = addSection(QStringLiteral("Vov data sources"), QStringLiteral("folder"),
                                  QStringLiteral("dataSourcesSection"));
    m_sourceRows = new QWidget(m_sourcesSection);
    m_sourceRows->setObjectName(QStringLiteral("dataSourceRows"));
    auto* rows = new QVBoxLayout(m_sourceRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(SettingsSection::kRowSpacing);
    m_sourcesSection->addRow(m_sourceRows);

    QHBoxLayout* add = hRow(12);
    m_addSource =
        button(QStringLiteral("Add custom\u2026"), QStringLiteral("addDataSourceButton"), m_sourcesSection);
    connect(m_addSource, &QPushButton::clicked, this, &AdvancedSettingsPage::addCustomSource);
    add->addWidget(m_addSource);
    add->addStretch();
    m_sourcesSection->addRow(add);
    m_sourcesSection->addRow(caption(
        QStringLiteral("Read-only. Contents stay on your computer and are sent to your model only when the "
                       "assistant answers a question about them. Sources apply the moment you add them."),
        m_sourcesSection));
}

QWidget* AdvancedSettingsPage::makeSourceRow(const VovDataSource& source, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("dataSourceRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);

    auto* toggle = new ToggleSwitch(QString(), row);
    toggle->setObjectName(QStringLiteral("dataSourceToggle"));
    toggle->setAccessibleName(source.name);
    toggle->setOn(source.enabled);
    const QUuid id = source.id;
    connect(toggle, &QAbstractButton::clicked, this,
            [this, toggle, id] { setSourceEnabled(id, !toggle->isOn()); });
    line->addWidget(toggle, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    KitLabel* name = label(source.name, row);
    name->setObjectName(QStringLiteral("dataSourceName"));
    texts->addWidget(name);
    // Shown as the app-data tools read it; the stored path keeps its "~".
    KitLabel* path = caption(VovDataAccessLogic::expandTilde(source.rootPath), row);
    path->setObjectName(QStringLiteral("dataSourcePath"));
    path->setWordWrap(false);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(path);
    line->addLayout(texts, 1);

    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("dataSourceDeleteButton"));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setAccessibleName(QStringLiteral("Delete ") + source.name);
    remove->setToolTip(QStringLiteral("Remove this source"));
    remove->setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("trash"), {14, 14},
                                              ThemeEnvironment::resolve(RevizUvera::error(), this),
                                              devicePixelRatioF())));
    remove->setProperty("destructive", true);
    connect(remove, &QToolButton::clicked, this, [this, id] { deleteSource(id); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

QList<QWidget*> AdvancedSettingsPage::sourceRows() const {
    return m_sourceRows->findChildren<QWidget*>(QStringLiteral("dataSourceRow"), Qt::FindDirectChildrenOnly);
}

void AdvancedSettingsPage::syncSources() {
    // Until the window has read the stored list, a change here would write over it.
    m_addSource->setEnabled(m_state.hydrated);
    if (m_state.vovDataSources == m_shownSources)
        return;
    rebuildSourceRows();
}

void AdvancedSettingsPage::rebuildSourceRows() {
    m_shownSources = m_state.vovDataSources;
    for (QWidget* row : sourceRows()) {
        // A row may be going in answer to its own button's click.
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    for (const VovDataSource& source : m_shownSources)
        m_sourceRows->layout()->addWidget(makeSourceRow(source, m_sourceRows));
}

void AdvancedSettingsPage::setSourceEnabled(const QUuid& id, bool enabled) {
    QList<VovDataSource>& sources = m_state.vovDataSources;
    const auto it =
        std::find_if(sources.begin(), sources.end(), [&](const VovDataSource& s) { return s.id == id; });
    if (it == sources.end() || !m_state.hydrated)
        return;
    it->enabled = enabled;
    m_state.notify();
    persistSources();
}

void AdvancedSettingsPage::deleteSource(const QUuid& id) {
    if (!m_state.hydrated)
        return;
    m_state.vovDataSources.removeIf([&](const VovDataSource& s) { return s.id == id; });
    m_state.notify();
    persistSources();
}

void AdvancedSettingsPage::addCustomSource() {
    if (!m_state.hydrated)
        return;
    QPointer<AdvancedSettingsPage> self(this);
    m_fileDialogs->chooseFolder(this, kAddSourceLabel, [self](const QString& path) {
        if (self)
            self->appendSource(path);
    });
}

void AdvancedSettingsPage::appendSource(const QString& path) {
    if (path.isEmpty())
        return;
    const QString clean = QDir::cleanPath(path);
    const QString name = QFileInfo(clean).fileName();
    // A folder already listed is added again, as a source of its own.
    m_state.vovDataSources.append({QUuid::createUuid(), name.isEmpty() ? clean : name, clean, true});
    m_state.notify();
    persistSources();
}

void AdvancedSettingsPage::persistSources() {
    const QList<VovDataSource> sources = m_state.vovDataSources;
    m_coordinator.updateSettings([sources](VovSettings& s) { s.vovDataSources = sources; });
}

// ---- Session ----

void AdvancedSettingsPage::buildSession() {
    SettingsSection* section =
        addSection(QStringLiteral("Session"), QStringLiteral("calendar.day.timeline.left"),
                   QStringLiteral("sessionSection"));
    m_sessionRow =
        labeledValue(QStringLiteral("Session"), QString(), QStringLiteral("sessionValue"), section);
    m_sessionValue = m_sessionRow->findChild<KitLabel*>(QStringLiteral("sessionValue"));
    section->addRow(m_sessionRow);

    m_previousDay = new QWidget(section);
    m_previousDay->setObjectName(QStringLiteral("previousSession"));
    auto* stack = new QVBoxLayout(m_previousDay);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    m_previousTitle = caption(QString(), m_previousDay);
    m_previousTitle->setObjectName(QStringLiteral("previousSessionTitle"));
    stack->addWidget(m_previousTitle);
    m_previousSummary =
        new KitLabel(QString(), RevizUvera::onBackground(), DormFonts::system(12), m_previousDay);
    m_previousSummary->setObjectName(QStringLiteral("previousSessionSummary"));
    m_previousSummary->setWordWrap(true);
    stack->addWidget(m_previousSummary);
    section->addRow(m_previousDay);

    QHBoxLayout* buttons = hRow(12);
    QPushButton* start =
        button(QStringLiteral("Start new session"), QStringLiteral("startNewSessionButton"), section);
    connect(start, &QPushButton::clicked, this, &AdvancedSettingsPage::startNewSession);
    buttons->addWidget(start);
    buttons->addStretch();
    section->addRow(buttons);
}

void AdvancedSettingsPage::startNewSession() {
    // The coordinator's own work: it runs to the end whatever becomes of the page.
    QCoro::connect(m_coordinator.startNewSession(), &m_coordinator, [] {});
}

void AdvancedSettingsPage::syncSession() {
    const std::optional<DailySession>& active = m_coordinator.activeDailySession();
    m_sessionRow->setVisible(active.has_value());
    if (active)
        m_sessionValue->setText(sessionLine(
            active->dayKey, DisplayDates::shortTime(active->startedAt, m_coordinator.clock().timeZone()),
            active->turnCount));
    const std::optional<DailySession>& previous = m_coordinator.previousDailySession();
    const bool showPrevious = previous && previous->summary;
    m_previousDay->setVisible(showPrevious);
    if (showPrevious) {
        m_previousTitle->setText(QStringLiteral("Yesterday (") + previous->dayKey + QLatin1Char(')'));
        m_previousSummary->setText(*previous->summary);
    }
}

// ---- Memory internals ----

void AdvancedSettingsPage::buildMemory() {
    SettingsSection* section = addSection(QStringLiteral("Memory internals"), QStringLiteral("internaldrive"),
                                          QStringLiteral("memoryInternalsSection"));
    QWidget* resident = labeledValue(QStringLiteral("Resident memory"), QString(),
                                     QStringLiteral("residentMemoryValue"), section);
    m_resident = resident->findChild<KitLabel*>(QStringLiteral("residentMemoryValue"));
    section->addRow(resident);
    QHBoxLayout* buttons = hRow(12);
    QPushButton* exportButton =
        button(QStringLiteral("Export memory\u2026"), QStringLiteral("exportMemoryButton"), section);
    connect(exportButton, &QPushButton::clicked, this, &AdvancedSettingsPage::exportMemory);
    buttons->addWidget(exportButton);
    QPushButton* inspector = button(QStringLiteral("Open memory inspector\u2026"),
                                    QStringLiteral("openMemoryInspectorButton"), section);
    connect(inspector, &QPushButton::clicked, this, &AdvancedSettingsPage::openInspector);
    buttons->addWidget(inspector);
    buttons->addStretch();
    section->addRow(buttons);
}

void AdvancedSettingsPage::syncMemory() {
    m_resident->setText(residentLine(m_coordinator.memoryTokenEstimate()));
}

void AdvancedSettingsPage::exportMemory() {
    QCoro::connect(exportTask(this, &m_coordinator, m_dialogs), this, [] {});
}

QCoro::Task<void> AdvancedSettingsPage::exportTask(QPointer<AdvancedSettingsPage> self,
                                                   VovCoordinator* coordinator,
                                                   std::shared_ptr<Dialogs> dialogs) {
    // The text is taken before the dialog opens.
    const QString text = co_await coordinator->exportMemoryText();
    if (!self)
        co_return;
    // A failed write is told to the user by the export helper.
    // A plain local: a temporary argument of an awaited call is not safe with this compiler.
    const QPointer<QWidget> parent(self.data());
    const MemoryExport::Outcome outcome = co_await MemoryExport::save(parent, dialogs, text);
    if (self)
        Q_EMIT self->exportFinished(outcome);
}

MemoryInspectorView* AdvancedSettingsPage::inspector() const {
    return m_inspector;
}

void AdvancedSettingsPage::openInspector() {
    if (m_showInspector && m_inspector) {
        m_inspector->raise();
        return;
    }
    auto* inspector = new MemoryInspectorView(*m_memorySheets, m_dialogs, this);
    inspector->setObjectName(QStringLiteral("memoryInspectorSheet"));
    inspector->setMinimumSize(MemoryInspectorView::kMinimumSize);
    inspector->setAttribute(Qt::WA_DeleteOnClose);
    m_inspector = inspector;
    m_showInspector = true;
    connect(inspector, &QDialog::finished, this, [this] { m_showInspector = false; });
    inspector->open();
}

// ---- Permissions detail ----

void AdvancedSettingsPage::buildPermissions() {
    SettingsSection* section = addSection(QStringLiteral("Permissions detail"), QStringLiteral("hand.raised"),
                                          QStringLiteral("permissionsSection"));
    section->addRow(
        labeledValue(QStringLiteral("Vov activity"),
                     QStringLiteral("always available \u2014 frontmost app name and idle time, no "
                                    "permission needed"),
                     QStringLiteral("activityPermissionValue"), section));
    QWidget* accessibility = labeledValue(QStringLiteral("Accessibility"), QString(),
                                          QStringLiteral("accessibilityValue"), section);
    m_accessibility = accessibility->findChild<KitLabel*>(QStringLiteral("accessibilityValue"));
    section->addRow(accessibility);
    section->addRow(
        caption(QStringLiteral("Never requested: Input Monitoring (the global shortcut uses an X11 key "
                               "grab instead), Microphone (not used \u2014 meeting audio is captured "
                               "from system audio, not your microphone)."),
                section));
}

void AdvancedSettingsPage::syncPermissions() {
    m_accessibility->setText(m_coordinator.accessibilityGranted()
                                 ? QStringLiteral("granted (optional, unused)")
                                 : QStringLiteral("not granted (optional, never requested)"));
}

} // namespace wobblefen
