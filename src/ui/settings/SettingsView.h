#pragma once

#include "ui/settings/SettingsCategory.h"
#include "ui/settings/SettingsViewState.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QListWidget;
class QPropertyAnimation;
class QStackedLayout;

namespace wobblefen {

class LoginItems;
class VovCoordinator;

// What the settings screens are given by the application besides the coordinator.
struct SettingsViewServices {
    // The desktop's login items behind the launch-at-login switch; without them the switch is
    // left out.
    std::shared_ptr<LoginItems> loginItems;
};

// The settings window's screens: a sidebar of the settings categories and the page of the selected
// one. It fills its state from the stored settings once per run, the first time it is shown, keeps
// the companion choices in step with the settings published later, and runs the Canvas and
// excluded-apps operations that pages only call.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSidebarMinWidth = 150;
    static constexpr int kSidebarIdealWidth = 172;
    static constexpr int kSidebarMaxWidth = 200;
    static constexpr int kFadeInMs = 350;
    // What the Canvas sync answers when it finds no token.
    static inline const QString kNoCanvasToken = QStringLiteral("no Canvas token \u2014 paste one above first");

    SettingsView(VovCoordinator& coordinator, SettingsViewServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // "mouse", "axolotl" or "meme" for any stored mascot id.
    static QString normalizedMascot(const QString& storedID);
    // The stored scheme id when the mascot's list holds it, else the id of the list's first scheme.
    static QString resolvedSchemeID(const QString& storedID, const QString& mascotID);
    // The excluded-apps text as a list: one id per line, spaces and tabs trimmed, blank lines dropped.
    static QStringList excludedBundleIDs(const QString& text);

    SettingsViewState& state() const { return *m_state; }
    SettingsCategory selectedCategory() const { return m_selected; }
    // What choosing a sidebar row does: a new page for another category.
    void setSelectedCategory(SettingsCategory category);
    QWidget* currentPage() const { return m_page; }
    QListWidget* sidebar() const { return m_sidebar; }
    bool isHydrating() const { return m_hydrating; }

    // The pages' actions. Each returns at once; its task runs to the end even when the page goes,
    // and reports only through the state.
    void connectCanvas();
    void disconnectCanvas();
    void saveExcludedApps();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* page(SettingsCategory category);
    void showPage(SettingsCategory category);
    void fadeIn(QWidget* page);
    void hydrate();
    void settingsSnapshotChanged();
    void authStatusChanged();
    static QCoro::Task<void> hydrateTask(QPointer<SettingsView> self);
    static QCoro::Task<void> load(QPointer<SettingsView> self);
    static QCoro::Task<void> refreshHasCanvasToken(QPointer<SettingsView> self);
    static QCoro::Task<void> connectCanvasTask(QPointer<SettingsView> self, QString url, QString token);
    static QCoro::Task<void> disconnectCanvasTask(QPointer<SettingsView> self);

    VovCoordinator& m_coordinator;
    SettingsViewServices m_services;
    SettingsViewState* m_state = nullptr;
    SettingsCategory m_selected = SettingsCategory::appearance;
    bool m_hydrating = false;
    // Whether the account was signed in when its status last came.
    bool m_signedIn = false;
    QListWidget* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QPointer<QWidget> m_page;
    QPointer<QPropertyAnimation> m_fade;
};

} // namespace wobblefen
