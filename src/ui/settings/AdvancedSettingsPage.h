#pragma once

#include "records/VovDataSource.h"
#include "records/VovSettings.h"
#include "ui/memory/MemoryExport.h"
#include "ui/settings/SettingsForm.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>

#include <memory>

class QPushButton;

namespace wobblefen {

class CoordinatorMemorySheets;
class DiagnosticsSections;
class Dialogs;
class FileDialogs;
class KitLabel;
class MemoryInspectorView;
class SettingsStepper;
class SettingsViewState;
class ToggleSwitch;
class VovCoordinator;

// The Advanced page: the build, the sync schedules, the app data sources, today's session, the
// memory internals with the export and the inspector, the permissions in detail, then the live
// diagnostics. The data sources are the window's list, written whole into the settings after
// every change; the rest shows the coordinator's published state, refreshed each time the page
// comes on screen. A schedule is written only on the user's step, so a stored value off a
// stepper's range or step stays as it is until then.
class AdvancedSettingsPage final : public SettingsForm {
    Q_OBJECT
public:
    struct Schedule {
        const char* key;
        QString prefix;
        QString suffix;
        int minimum;
        int maximum;
        int step;
        qint64 VovSettings::*field;
    };
    // The four schedules in page order.
    static const QList<Schedule>& schedules();

    // The two limits of the resident memory named beside its estimate.
    static constexpr int kResidentSoftLimit = 6000;
    static constexpr int kResidentCap = 10000;
    static inline const QString kAddSourceLabel = QStringLiteral("Add source");

    AdvancedSettingsPage(VovCoordinator& coordinator, SettingsViewState& state, QWidget* parent = nullptr);
    ~AdvancedSettingsPage() override;

    // The dialogs the export and "Add custom…" ask through; the desktop's unless set.
    void setDialogs(std::shared_ptr<Dialogs> dialogs) { m_dialogs = std::move(dialogs); }
    void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) { m_fileDialogs = std::move(dialogs); }

    // "<day key>, started <time> · <n> turns".
    static QString sessionLine(const QString& dayKey, const QString& startTime, int turns);
    // "≈ <n> tokens (soft 6000, cap 10000)".
    static QString residentLine(int tokens);

    // ---- the page's own state ----
    bool showInspector() const { return m_showInspector; }
    MemoryInspectorView* inspector() const;

    // ---- what the controls do ----
    void setSchedule(qint64 VovSettings::*field, qint64 value);
    // The switch of one source; an id no longer listed is ignored.
    void setSourceEnabled(const QUuid& id, bool enabled);
    void deleteSource(const QUuid& id);
    void addCustomSource();
    void startNewSession();
    void exportMemory();
    void openInspector();

    SettingsStepper* stepper(const QString& key) const;
    DiagnosticsSections* diagnostics() const { return m_diagnostics; }
    // One row per listed source, in list order.
    QList<QWidget*> sourceRows() const;

Q_SIGNALS:
    void exportFinished(MemoryExport::Outcome outcome);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildBuild();
    void buildSchedules();
    void buildSources();
    void buildSession();
    void buildMemory();
    void buildPermissions();
    void syncSchedules();
    void syncSources();
    void rebuildSourceRows();
    void syncSession();
    void syncMemory();
    void syncPermissions();
    QWidget* makeSourceRow(const VovDataSource& source, QWidget* parent);
    // Writes the window's list as it stands into the settings.
    void persistSources();
    void appendSource(const QString& path);
    static QCoro::Task<void> exportTask(QPointer<AdvancedSettingsPage> self, VovCoordinator* coordinator,
                                        std::shared_ptr<Dialogs> dialogs);

    VovCoordinator& m_coordinator;
    SettingsViewState& m_state;
    std::shared_ptr<Dialogs> m_dialogs;
    std::shared_ptr<FileDialogs> m_fileDialogs;
    std::unique_ptr<CoordinatorMemorySheets> m_memorySheets;

    bool m_showInspector = false;
    QPointer<MemoryInspectorView> m_inspector;

    QHash<QString, SettingsStepper*> m_steppers;
    SettingsSection* m_sourcesSection = nullptr;
    QWidget* m_sourceRows = nullptr;
    QList<VovDataSource> m_shownSources;
    QPushButton* m_addSource = nullptr;
    QWidget* m_sessionRow = nullptr;
    KitLabel* m_sessionValue = nullptr;
    QWidget* m_previousDay = nullptr;
    KitLabel* m_previousTitle = nullptr;
    KitLabel* m_previousSummary = nullptr;
    KitLabel* m_resident = nullptr;
    KitLabel* m_accessibility = nullptr;
    DiagnosticsSections* m_diagnostics = nullptr;
};

} // namespace wobblefen
