#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QPushButton;

namespace wobblefen {

struct DiagnosticsInfo;
class KitLabel;
class SettingsForm;
class VovCoordinator;

// The coordinator's live diagnostics as six read-only sections at the end of a settings form:
// live state, models, memory, the memory architecture, services, and the last proactive message
// with "Refresh". Every value is the published record's, shown as it is but for the yes/no flag,
// the plain whole numbers and the daily-session line; the sections follow each republication.
class DiagnosticsSections final : public QObject {
    Q_OBJECT
public:
    // Adds the sections to `form`, which owns them; this object lives as long as the form.
    DiagnosticsSections(VovCoordinator& coordinator, SettingsForm& form);

    // "<id> · <start> · <turns> turns", nothing left out when a part is empty.
    static QString dailySessionLine(const DiagnosticsInfo& info);

    // The value shown for a field, by the field's name ("frontmostVov", "dailySession", …).
    QString value(const QString& field) const;
    QPushButton* refreshButton() const { return m_refresh; }

    // What "Refresh" does: one refresh of the coordinator now, every press.
    void refresh();

private:
    void showRecord();

    VovCoordinator& m_coordinator;
    QHash<QString, KitLabel*> m_values;
    QPushButton* m_refresh = nullptr;
};

} // namespace wobblefen
