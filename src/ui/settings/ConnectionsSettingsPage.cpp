#include "ui/settings/ConnectionsSettingsPage.h"

#include "coordinator/VovCoordinator.h"
#include "integrations/CalendarService.h"
#include "platform/PermissionProviding.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/settings/SettingsInputs.h"
#include "ui/settings/SettingsViewState.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

const QString kCanvasPlaceholder = QStringLiteral("https://school.instructure.com");
const QString kTokenPlaceholder =
    QStringLiteral("Canvas \u2192 Account \u2192 Settings \u2192 New Access Token");

QString prefixOf(CalendarEntity entity) {
    return entity == CalendarEntity::events ? QStringLiteral("calendar") : QStringLiteral("reminders");
}

// Rows stacked without margins, for a part of a section that shows or hides as a whole.
QWidget* rowGroup(const QString& objectName, QWidget* parent) {
    auto* group = new QWidget(parent);
    group->setObjectName(objectName);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(SettingsSection::kRowSpacing);
    return group;
}

} // namespace

ConnectionsSettingsPage::ConnectionsSettingsPage(VovCoordinator& coordinator, SettingsViewState& state,
                                                 std::function<void()> connectCanvas,
                                                 std::function<void()> disconnectCanvas, QWidget* parent)
    : SettingsForm(parent), m_coordinator(coordinator), m_state(state),
      m_connectCanvas(std::move(connectCanvas)), m_disconnectCanvas(std::move(disconnectCanvas)) {
    setObjectName(QStringLiteral("connectionsPage"));
    buildCanvas();
    buildCalendar(CalendarEntity::events);
    buildCalendar(CalendarEntity::reminders);
    buildScreenAccess();

    connect(&m_state, &SettingsViewState::changed, this, &ConnectionsSettingsPage::syncCanvas);
    connect(&m_coordinator, &VovCoordinator::settingsSnapshotChanged, this,
            &ConnectionsSettingsPage::syncSnapshot);
    connect(&m_coordinator, &VovCoordinator::schoolStateChanged, this, &ConnectionsSettingsPage::syncCanvas);
    connect(&m_coordinator, &VovCoordinator::calendarStateChanged, this,
            &ConnectionsSettingsPage::syncPermissions);
    connect(&m_coordinator, &VovCoordinator::capturePermissionsChanged, this,
            &ConnectionsSettingsPage::syncPermissions);
    syncCanvas();
    syncSnapshot();
    syncPermissions();
}

void ConnectionsSettingsPage::showEvent(QShowEvent* event) {
    SettingsForm::showEvent(event);
    // Connections, permissions and sync outcomes may have changed while the page was away.
    if (!event->spontaneous())
        m_coordinator.refresh();
}

// ---- Canvas ----

void ConnectionsSettingsPage::buildCanvas() {
    SettingsSection* section = addSection(QStringLiteral("Canvas \u2014 courses, deadlines & grades"),
                                          QStringLiteral("graduationcap"), QStringLiteral("canvasSection"));

    QHBoxLayout* status = hRow(8);
    m_canvasConnected = new StatusPill(QStringLiteral("Connected"), RevizUvera::success(), section);
    m_canvasConnected->setObjectName(QStringLiteral("canvasConnectedPill"));
    m_canvasNotConnected =
        new StatusPill(QStringLiteral("Not connected"), RevizUvera::onBackgroundSoft(), section);
    m_canvasNotConnected->setObjectName(QStringLiteral("canvasNotConnectedPill"));
    status->addWidget(m_canvasConnected, 0, Qt::AlignVCenter);
    status->addWidget(m_canvasNotConnected, 0, Qt::AlignVCenter);
    status->addStretch();
    m_syncNow = button(QStringLiteral("Sync now"), QStringLiteral("canvasSyncNowButton"), section);
    connect(m_syncNow, &QPushButton::clicked, this, [this] { m_connectCanvas(); });
    status->addWidget(m_syncNow, 0, Qt::AlignVCenter);
    m_disconnect = new SettingsDestructiveButton(QStringLiteral("Disconnect"),
                                                 QStringLiteral("canvasDisconnectButton"), section);
    connect(m_disconnect, &QPushButton::clicked, this, [this] { m_disconnectCanvas(); });
    status->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    section->addRow(status);

    m_connectForm = rowGroup(QStringLiteral("canvasConnectForm"), section);
    auto* fields = new QFormLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(SettingsSection::kRowSpacing);
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_urlField = new SettingsLineEdit(QStringLiteral("canvasURLField"), m_connectForm);
    m_urlField->setPlaceholderText(kCanvasPlaceholder);
    m_urlField->setAccessibleName(QStringLiteral("School Canvas URL"));
    connect(m_urlField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.canvasBaseURL = text; });
    fields->addRow(label(QStringLiteral("School Canvas URL"), m_connectForm), m_urlField);
    m_tokenField = new SettingsLineEdit(QStringLiteral("canvasTokenField"), m_connectForm);
    // Masked, and never read back from storage: the window empties it after every connect.
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setPlaceholderText(kTokenPlaceholder);
    m_tokenField->setAccessibleName(QStringLiteral("Access token (keyring)"));
    connect(m_tokenField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_state.canvasToken = text;
        syncCanvas();
    });
    fields->addRow(label(QStringLiteral("Access token (keyring)"), m_connectForm), m_tokenField);
    qobject_cast<QVBoxLayout*>(m_connectForm->layout())->addLayout(fields);
    QHBoxLayout* connectRow = hRow(0);
    connectRow->addStretch();
    m_connect = button(QStringLiteral("Connect"), QStringLiteral("canvasConnectButton"), m_connectForm);
    connect(m_connect, &QPushButton::clicked, this, [this] { m_connectCanvas(); });
    connectRow->addWidget(m_connect);
    qobject_cast<QVBoxLayout*>(m_connectForm->layout())->addLayout(connectRow);
    section->addRow(m_connectForm);

    m_connectedRows = rowGroup(QStringLiteral("canvasConnectedRows"), section);
    m_canvasSync = settingsToggle(
        QStringLiteral("Sync courses & deadlines into memory"), QStringLiteral("canvasSyncToggle"),
        [](VovSettings& s, bool on) { s.canvasSyncEnabled = on; }, m_connectedRows);
    m_connectedRows->layout()->addWidget(m_canvasSync);
    m_canvasReminders = settingsToggle(
        QStringLiteral("Deadline reminders"), QStringLiteral("canvasRemindersToggle"),
        [](VovSettings& s, bool on) { s.canvasDeadlineRemindersEnabled = on; }, m_connectedRows);
    m_connectedRows->layout()->addWidget(m_canvasReminders);
    QWidget* lastSync = labeledValue(QStringLiteral("Last sync"), QString(), QStringLiteral("canvasLastSync"),
                                     m_connectedRows);
    m_lastSync = lastSync->findChild<KitLabel*>(QStringLiteral("canvasLastSync"));
    m_connectedRows->layout()->addWidget(lastSync);
    section->addRow(m_connectedRows);

    // The window's last result, which may quote the server: plain text only.
    m_canvasMessage = caption(QString(), section);
    m_canvasMessage->setObjectName(QStringLiteral("canvasMessage"));
    m_canvasMessage->setTextFormat(Qt::PlainText);
    section->addRow(m_canvasMessage);
    section->addRow(
        caption(QStringLiteral("Read-only: courses, assignments with due dates, and current grades so "
                               "the rurez can answer \u201Cwhat's due?\u201D. One gentle reminder per "
                               "assignment per day when a deadline is close and nothing is submitted."),
                section));
}

void ConnectionsSettingsPage::syncCanvas() {
    const bool connected = m_state.hasCanvasToken;
    const bool syncing = m_state.canvasSyncing;
    m_canvasConnected->setVisible(connected);
    m_canvasNotConnected->setVisible(!connected);
    m_syncNow->setVisible(connected);
    m_disconnect->setVisible(connected);
    m_syncNow->setText(syncing ? QStringLiteral("Syncing\u2026") : QStringLiteral("Sync now"));
    m_syncNow->setEnabled(!syncing);
    m_disconnect->setEnabled(!syncing);
    m_connectForm->setVisible(!connected);
    m_connectedRows->setVisible(connected);
    // Only what differs is written, so typing keeps its cursor.
    if (m_urlField->text() != m_state.canvasBaseURL)
        m_urlField->setText(m_state.canvasBaseURL);
    if (m_tokenField->text() != m_state.canvasToken)
        m_tokenField->setText(m_state.canvasToken);
    m_connect->setEnabled(!syncing && !m_state.canvasToken.trimmed().isEmpty());
    m_lastSync->setText(m_coordinator.canvasStatus().lastStatus);
    m_canvasMessage->setText(m_state.canvasMessage);
    m_canvasMessage->setVisible(!m_state.canvasMessage.isEmpty());
}

// ---- Calendar, Reminders, Screen access ----

void ConnectionsSettingsPage::buildCalendar(CalendarEntity entity) {
    const bool events = entity == CalendarEntity::events;
    const QString prefix = prefixOf(entity);
    SettingsSection* section = events ? addSection(QStringLiteral("Calendar"), QStringLiteral("calendar"),
                                                   QStringLiteral("calendarSection"))
                                      : addSection(QStringLiteral("Reminders"), QStringLiteral("checklist"),
                                                   QStringLiteral("remindersSection"));
    PermissionRow row = permissionRow(
        prefix, section, [this, entity] { requestAccess(entity); },
        [this, entity] { withdrawAccess(entity); });
    // No desktop pane holds this consent: the app's own switch takes it back.
    row.manage->setText(QStringLiteral("Withdraw access"));
    (events ? m_calendarRow : m_remindersRow) = row;

    ToggleSwitch* toggle =
        events ? settingsToggle(
                     QStringLiteral("Sync upcoming events"), QStringLiteral("calendarSyncToggle"),
                     [](VovSettings& s, bool on) { s.calendarSyncEnabled = on; }, section)
               : settingsToggle(
                     QStringLiteral("Sync incomplete reminders"), QStringLiteral("remindersSyncToggle"),
                     [](VovSettings& s, bool on) { s.remindersSyncEnabled = on; }, section);
    section->addRow(toggle);
    (events ? m_calendarSync : m_remindersSync) = toggle;
    section->addRow(caption(
        events
            ? QStringLiteral("Read-only: upcoming events so the rurez can answer \u201Cwhat's on my "
                             "schedule?\u201D. Nothing is ever written back.")
            : QStringLiteral("Read-only: incomplete reminders so the rurez knows what's due. Nothing is ever "
                             "written back."),
        section));
}

void ConnectionsSettingsPage::buildScreenAccess() {
    SettingsSection* section =
        addSection(QStringLiteral("Screen access"), QStringLiteral("camera.viewfinder"),
                   QStringLiteral("screenAccessSection"));
    m_screenRow = permissionRow(
        QStringLiteral("screen"), section, [this] { requestScreenCapture(); },
        [this] { m_coordinator.permissions().openScreenCaptureSettings(); });
    section->addRow(
        caption(QStringLiteral("Used only for the explicit \u201Clook at my screen\u201D action: one "
                               "fresh screenshot, sent to your model, never saved. Never periodic "
                               "\u2014 your wobbler never watches your screen on its own."),
                section));
}

ConnectionsSettingsPage::PermissionRow ConnectionsSettingsPage::permissionRow(const QString& prefix,
                                                                              SettingsSection* section,
                                                                              std::function<void()> request,
                                                                              std::function<void()> manage) {
    PermissionRow row;
    QHBoxLayout* line = hRow(8);
    row.allowed = new StatusPill(QStringLiteral("Allowed"), RevizUvera::success(), section);
    row.allowed->setObjectName(prefix + QStringLiteral("AllowedPill"));
    row.notAllowed = new StatusPill(QStringLiteral("Not allowed"), RevizUvera::onBackgroundSoft(), section);
    row.notAllowed->setObjectName(prefix + QStringLiteral("NotAllowedPill"));
    row.checking = new StatusPill(QStringLiteral("Checking\u2026"), RevizUvera::onBackgroundSoft(), section);
    row.checking->setObjectName(prefix + QStringLiteral("CheckingPill"));
    line->addWidget(row.allowed, 0, Qt::AlignVCenter);
    line->addWidget(row.notAllowed, 0, Qt::AlignVCenter);
    line->addWidget(row.checking, 0, Qt::AlignVCenter);
    line->addStretch();
    row.request = button(QStringLiteral("Allow access"), prefix + QStringLiteral("AllowButton"), section);
    connect(row.request, &QPushButton::clicked, this, std::move(request));
    line->addWidget(row.request, 0, Qt::AlignVCenter);
    row.manage = button(QStringLiteral("Manage access"), prefix + QStringLiteral("ManageButton"), section);
    connect(row.manage, &QPushButton::clicked, this, std::move(manage));
    line->addWidget(row.manage, 0, Qt::AlignVCenter);
    section->addRow(line);
    return row;
}

void ConnectionsSettingsPage::showPermission(const PermissionRow& row, bool granted, bool checking) {
    row.allowed->setVisible(granted);
    row.checking->setVisible(checking);
    row.notAllowed->setVisible(!granted && !checking);
    row.request->setVisible(!granted && !checking);
}

void ConnectionsSettingsPage::syncPermissions() {
    const PermissionState calendarState = m_coordinator.calendarPermission();
    const PermissionState remindersState = m_coordinator.remindersPermission();
    const bool calendar = calendarState == PermissionState::granted;
    const bool reminders = remindersState == PermissionState::granted;
    // Access is shown only once the store has answered.
    showPermission(m_calendarRow, calendar, calendarState == PermissionState::checking);
    showPermission(m_remindersRow, reminders, remindersState == PermissionState::checking);
    // Consent not given is given by "Allow access"; only a consent in force can be withdrawn.
    m_calendarRow.manage->setVisible(calendar);
    m_remindersRow.manage->setVisible(reminders);
    m_calendarSync->setVisible(calendar);
    m_remindersSync->setVisible(reminders);
    showPermission(m_screenRow, m_coordinator.screenCaptureGranted());
    m_screenRow.manage->setVisible(m_coordinator.permissions().hasScreenCaptureSettings());
}

void ConnectionsSettingsPage::requestAccess(CalendarEntity entity) {
    // The refresh after the request republishes both permissions; a refusal shows only there.
    QCoro::connect(entity == CalendarEntity::events ? m_coordinator.requestCalendarAccess()
                                                    : m_coordinator.requestRemindersAccess(),
                   &m_coordinator, [] {});
}

void ConnectionsSettingsPage::withdrawAccess(CalendarEntity entity) {
    m_coordinator.calendar().withdrawAccess(entity);
    m_coordinator.refresh();
}

void ConnectionsSettingsPage::requestScreenCapture() {
    QCoro::connect(m_coordinator.requestScreenCapturePermission(), &m_coordinator, [] {});
}

// ---- the settings switches ----

ToggleSwitch* ConnectionsSettingsPage::settingsToggle(const QString& label, const QString& objectName,
                                                      std::function<void(VovSettings&, bool)> write,
                                                      QWidget* parent) {
    auto* toggle = new ToggleSwitch(label, parent);
    toggle->setObjectName(objectName);
    connect(toggle, &QAbstractButton::clicked, this, [this, toggle, write = std::move(write)] {
        const bool on = !toggle->isOn();
        m_coordinator.updateSettings([&write, on](VovSettings& s) { write(s, on); });
    });
    return toggle;
}

void ConnectionsSettingsPage::syncSnapshot() {
    const VovSettings& settings = m_coordinator.settingsSnapshot();
    m_canvasSync->setOn(settings.canvasSyncEnabled);
    m_canvasReminders->setOn(settings.canvasDeadlineRemindersEnabled);
    m_calendarSync->setOn(settings.calendarSyncEnabled);
    m_remindersSync->setOn(settings.remindersSyncEnabled);
}

} // namespace wobblefen
