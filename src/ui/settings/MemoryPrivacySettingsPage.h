#pragma once

#include "ui/settings/SettingsForm.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>

class QDialog;

class QPlainTextEdit;
class QPushButton;

namespace wobblefen {

class CoordinatorMemorySheets;
class KitLabel;
class SettingsViewState;
class ToggleSwitch;
class VovCoordinator;

// The Memory & Privacy page: memory on or off with its review sheet, the observation pause, the
// excluded applications, which changes are asked about first, the activity history and forgetting
// everything, and what stays on this computer. Its only state is which of its sheet and dialog is
// open; the rest is the published coordinator state, refreshed each time the page comes on screen,
// and the window's excluded-apps text, which is stored only by "Save list".
class MemoryPrivacySettingsPage final : public SettingsForm {
    Q_OBJECT
public:
    static constexpr int kExcludedEditorHeight = 70;
    static constexpr qint64 kPauseHourSeconds = 3600;
    // The action classes of the ask-first switches, in order, with their labels.
    static const QList<std::pair<QString, QString>>& askFirstClasses();

    // `saveExcludedApps` is the settings window's operation.
    MemoryPrivacySettingsPage(VovCoordinator& coordinator, SettingsViewState& state,
                              std::function<void()> saveExcludedApps, QWidget* parent = nullptr);
    ~MemoryPrivacySettingsPage() override;

    // ---- the page's own state ----
    bool showMemoryReview() const { return m_showMemoryReview; }
    bool showForgetConfirm() const { return m_showForgetConfirm; }
    QDialog* memoryReview() const { return m_memoryReview; }
    QMessageBox* forgetConfirmation() const { return m_forgetConfirm; }

    // ---- what the controls do ----
    // Whether the user is asked before a change of the class: the stored answer, yes when none is.
    bool askFirst(const QString& actionClass) const;
    // Stores the answer for the class as given; never removes a class.
    void setAskFirst(const QString& actionClass, bool ask);
    void setMemoryEnabled(bool on);
    void pauseForAnHour();
    void pauseIndefinitely();
    void resume();
    void deleteActivityHistory();
    void openMemoryReview();
    void askForgetEverything();

    QPlainTextEdit* excludedEditor() const { return m_excludedEditor; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMemory();
    void buildObservation();
    void buildExcludedApps();
    void buildAskFirst();
    void buildActivityHistory();
    void buildStoredInformation();
    void buildWhatLeaves();
    // Shows the published settings and pause, and the window's excluded-apps text.
    void syncSnapshot();
    void syncPause();
    void syncExcludedText();

    VovCoordinator& m_coordinator;
    SettingsViewState& m_state;
    std::function<void()> m_saveExcludedApps;
    // What the memory review sheet is given; outlives the sheet.
    std::unique_ptr<CoordinatorMemorySheets> m_memorySheets;
    bool m_showMemoryReview = false;
    bool m_showForgetConfirm = false;
    QPointer<QDialog> m_memoryReview;
    QPointer<QMessageBox> m_forgetConfirm;

    ToggleSwitch* m_memoryToggle = nullptr;
    QWidget* m_notPausedRow = nullptr;
    QWidget* m_pausedRow = nullptr;
    QPlainTextEdit* m_excludedEditor = nullptr;
    QHash<QString, ToggleSwitch*> m_askFirst;
    KitLabel* m_retention = nullptr;
};

} // namespace wobblefen
