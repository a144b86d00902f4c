#pragma once

#include "records/AssistantRole.h"
#include "records/CompanionPersona.h"
#include "ui/kit/AccentChoice.h"
#include "ui/setup/SetupCoordinator.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QPushButton;
class QScrollArea;

namespace wobblefen {

class FocusRingButton;

class SetupStepPage;
class StampLabel;
class StampedButton;

// The first-run setup assistant: six steps (welcome, roles, persona, account, permissions, done)
// in a scroll area above a navigation bar. Finishing ("Start chatting") and skipping ("Skip
// setup") both mark onboarding complete and then call their closure; closing the window otherwise
// marks nothing. The roles and persona steps save each choice at once; moving between steps saves
// nothing. While the permissions step is on screen the coordinator is refreshed every 1.5 seconds
// so that permissions granted elsewhere show.
class SetupAssistantView final : public QWidget {
    Q_OBJECT
public:
    enum class Step { welcome = 0, roles = 1, persona = 2, account = 3, permissions = 4, done = 5 };
    static constexpr int kStepCount = 6;
    static constexpr QSize kSize{560, 640};
    static constexpr int kPermissionsPollMs = 1500;

    // `coordinator` must outlive the view. The roles and persona are copied from its settings
    // snapshot here, once.
    SetupAssistantView(SetupCoordinator& coordinator, std::function<void()> onFinish,
                       std::function<void()> onSkip, QWidget* parent = nullptr);
    // The same over a coordinator the view keeps for its own life, as a view factory makes it.
    SetupAssistantView(std::unique_ptr<SetupCoordinator> coordinator, std::function<void()> onFinish,
                       std::function<void()> onSkip, QWidget* parent = nullptr);
    ~SetupAssistantView() override;

    Step step() const { return m_step; }
    void setStep(Step step);
    // The step before the current one; nothing on the welcome step.
    void goBack();
    void goForward();
    void skip();
    void finish();

    const QSet<AssistantRole>& roles() const { return m_roles; }
    CompanionPersona persona() const { return m_persona; }
    // Turns one role on or off and saves the whole role set.
    void setRole(AssistantRole role, bool on);
    // Selects the persona and saves it.
    void choosePersona(CompanionPersona persona);

    AccentChoice accent() const { return m_accent; }
    // "STEP n OF 6" on the four middle steps, empty on the others.
    static QString counterText(Step step);
    static QString primaryLabel(Step step);

    SetupStepPage* page(Step step) const { return m_pages[int(step)]; }
    QScrollArea* scrollArea() const { return m_scroll; }
    bool isPolling() const { return m_pollTimer.isActive() || m_pollInFlight; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void published();
    void applyAccent();
    void updateNavigation();
    void updatePolling(bool onScreen);
    void pollOnce();
    static QCoro::Task<void> refreshOnce(QPointer<SetupAssistantView> self,
                                         QPointer<SetupCoordinator> coordinator);
    static QCoro::Task<void> poll(QPointer<SetupAssistantView> self, QPointer<SetupCoordinator> coordinator,
                                  int generation);
    static QCoro::Task<void> complete(QPointer<SetupAssistantView> self,
                                      QPointer<SetupCoordinator> coordinator, bool finished);
    static QCoro::Task<void> saveRoles(QPointer<SetupAssistantView> self,
                                       QPointer<SetupCoordinator> coordinator);
    static QCoro::Task<void> savePersona(QPointer<SetupCoordinator> coordinator, CompanionPersona persona);

    // Declared first, so it goes last.
    std::unique_ptr<SetupCoordinator> m_ownedCoordinator;
    QPointer<SetupCoordinator> m_coordinator;
    std::function<void()> m_onFinish;
    std::function<void()> m_onSkip;
    Step m_step = Step::welcome;
    QSet<AssistantRole> m_roles;
    CompanionPersona m_persona = CompanionPersona::classic;
    AccentChoice m_accent = AccentChoice::Coral;
    bool m_accentSet = false;

    std::array<SetupStepPage*, kStepCount> m_pages{};
    QScrollArea* m_scroll = nullptr;
    FocusRingButton* m_skip = nullptr;
    QPushButton* m_back = nullptr;
    StampLabel* m_counter = nullptr;
    StampedButton* m_primary = nullptr;

    // Single-shot: armed again after each refresh ends, so refreshes never overlap.
    QTimer m_pollTimer;
    bool m_pollInFlight = false;
    // Bumped whenever polling stops, so a refresh still running does not arm the timer again.
    int m_pollGeneration = 0;
};

} // namespace wobblefen
