#include "ui/settings/DiagnosticsSections.h"

#include "coordinator/DiagnosticsInfo.h"
#include "coordinator/VovCoordinator.h"
#include "ui/kit/KitLabel.h"
#include "ui/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace wobblefen {

namespace {

struct Row {
    const char* label;
    const char* field;
};

QString number(int value) {
    // Plain decimal: QString::number never groups digits.
    return QString::number(value);
}

} // namespace

DiagnosticsSections::DiagnosticsSections(VovCoordinator& coordinator, SettingsForm& form)
    : QObject(&form), m_coordinator(coordinator) {
    const auto addRows = [this](SettingsSection* section, std::initializer_list<Row> rows) {
        for (const Row& row : rows) {
            const QString field = QString::fromLatin1(row.field);
            QWidget* line = SettingsForm::labeledValue(QString::fromUtf8(row.label), QString(),
                                                       QStringLiteral("diagnostics_") + field, section);
            m_values.insert(field, line->findChild<KitLabel*>(QStringLiteral("diagnostics_") + field));
            section->addRow(line);
        }
    };

    addRows(form.addSection(QStringLiteral("Diagnostics \u2014 live state"), QStringLiteral("stethoscope"),
                            QStringLiteral("diagnosticsLiveSection")),
            {{"Frontmost app", "frontmostVov"},
             {"Session duration", "currentSessionDuration"},
             {"Mode", "activeMode"},
             {"Observation paused", "observationPaused"}});
    addRows(form.addSection(QStringLiteral("Diagnostics \u2014 models"), QString(),
                            QStringLiteral("diagnosticsModelsSection")),
            {{"Main", "mainModelSummary"},
             {"Vision", "visionModelSummary"},
             {"Librarian", "librarianModelSummary"},
             {"API key", "apiKeySummary"},
             {"Last API error", "lastAPIError"},
             {"Usage", "usageSummary"}});
    addRows(form.addSection(QStringLiteral("Diagnostics \u2014 memory"), QString(),
                            QStringLiteral("diagnosticsMemorySection")),
            {{"Resident tokens (est.)", "memoryTokenEstimate"},
             {"Last librarian run", "lastLibrarianRun"},
             {"Last cleanup", "lastCleanup"},
             {"Librarian error", "librarianError"}});
    addRows(form.addSection(QStringLiteral("Diagnostics \u2014 memory architecture v2"), QString(),
                            QStringLiteral("diagnosticsArchitectureSection")),
            {{"Daily session", "dailySession"},
             {"Observations", "observationCount"},
             {"Reference TOC paths", "tocPathCount"},
             {"Latest daily summary", "latestDailySummary"},
             {"Latest weekly summary", "latestWeeklySummary"},
             {"Last rollover", "lastRollover"},
             {"Memory tools (last request)", "retrievedToolsLastRequest"},
             {"Total tool calls", "totalToolCalls"},
             {"Migration", "migrationSummary"}});
    addRows(form.addSection(QStringLiteral("Diagnostics \u2014 services"), QString(),
                            QStringLiteral("diagnosticsServicesSection")),
            {{"Canvas", "canvasSummary"},
             {"Cloud sync", "cloudSyncSummary"},
             {"Vov data sources", "vovDataSourceSummary"},
             {"Calendar & Reminders", "calendarSummary"},
             {"Screen capture", "screenCapturePermission"},
             {"Accessibility", "accessibilityPermission"}});

    SettingsSection* last = form.addSection(QStringLiteral("Diagnostics \u2014 last proactive message"),
                                            QString(), QStringLiteral("diagnosticsInterventionSection"));
    auto* intervention = SettingsForm::label(QString(), last);
    intervention->setObjectName(QStringLiteral("diagnostics_lastIntervention"));
    intervention->setWordWrap(true);
    intervention->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_values.insert(QStringLiteral("lastIntervention"), intervention);
    last->addRow(intervention);
    QHBoxLayout* buttons = SettingsForm::hRow(12);
    m_refresh =
        SettingsForm::button(QStringLiteral("Refresh"), QStringLiteral("diagnosticsRefreshButton"), last);
    connect(m_refresh, &QPushButton::clicked, this, &DiagnosticsSections::refresh);
    buttons->addWidget(m_refresh);
    buttons->addStretch();
    last->addRow(buttons);

    connect(&m_coordinator, &VovCoordinator::diagnosticsChanged, this, &DiagnosticsSections::showRecord);
    showRecord();
}

QString DiagnosticsSections::dailySessionLine(const DiagnosticsInfo& info) {
    const QString dot = QStringLiteral(" \u00B7 ");
    return info.dailySessionID + dot + info.dailySessionStart + dot + number(info.dailySessionTurns) +
           QStringLiteral(" turns");
}

QString DiagnosticsSections::value(const QString& field) const {
    const KitLabel* label = m_values.value(field);
    return label ? label->text() : QString();
}

void DiagnosticsSections::refresh() {
    // Not debounced: each press asks for its own refresh, and the last republication wins.
    m_coordinator.refresh(m_coordinator.clock().now());
}

void DiagnosticsSections::showRecord() {
    const DiagnosticsInfo& d = m_coordinator.diagnostics();
    const QHash<QString, QString> texts{
        {QStringLiteral("frontmostVov"), d.frontmostVov},
        {QStringLiteral("currentSessionDuration"), d.currentSessionDuration},
        {QStringLiteral("activeMode"), d.activeMode},
        {QStringLiteral("observationPaused"),
         d.observationPaused ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("mainModelSummary"), d.mainModelSummary},
        {QStringLiteral("visionModelSummary"), d.visionModelSummary},
        {QStringLiteral("librarianModelSummary"), d.librarianModelSummary},
        {QStringLiteral("apiKeySummary"), d.apiKeySummary},
        {QStringLiteral("lastAPIError"), d.lastAPIError},
        {QStringLiteral("usageSummary"), d.usageSummary},
        {QStringLiteral("memoryTokenEstimate"), number(d.memoryTokenEstimate)},
        {QStringLiteral("lastLibrarianRun"), d.lastLibrarianRun},
        {QStringLiteral("lastCleanup"), d.lastCleanup},
        {QStringLiteral("librarianError"), d.librarianError},
        {QStringLiteral("dailySession"), dailySessionLine(d)},
        {QStringLiteral("observationCount"), number(d.observationCount)},
        {QStringLiteral("tocPathCount"), number(d.tocPathCount)},
        {QStringLiteral("latestDailySummary"), d.latestDailySummary},
        {QStringLiteral("latestWeeklySummary"), d.latestWeeklySummary},
        {QStringLiteral("lastRollover"), d.lastRollover},
        {QStringLiteral("retrievedToolsLastRequest"), d.retrievedToolsLastRequest},
        {QStringLiteral("totalToolCalls"), number(d.totalToolCalls)},
        {QStringLiteral("migrationSummary"), d.migrationSummary},
        {QStringLiteral("canvasSummary"), d.canvasSummary},
        {QStringLiteral("cloudSyncSummary"), d.cloudSyncSummary},
        {QStringLiteral("vovDataSourceSummary"), d.vovDataSourceSummary},
        {QStringLiteral("calendarSummary"), d.calendarSummary},
        {QStringLiteral("screenCapturePermission"), d.screenCapturePermission},
        {QStringLiteral("accessibilityPermission"), d.accessibilityPermission},
        {QStringLiteral("lastIntervention"), d.lastIntervention},
    };
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        if (KitLabel* label = m_values.value(it.key()); label && label->text() != it.value())
            label->setText(it.value());
}

} // namespace wobblefen
