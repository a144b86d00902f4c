#pragma once

#include "records/CoachMode.h"
#include "ui/kit/ThemePreference.h"

#include <QCoroTask>
#include <QFuture>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QAction;
class QSystemTrayIcon;
class QTimer;
class QWindow;

namespace wobblefen {

class ChatPanelController;
class CoordinatorPanelSource;
class DesktopLook;
class DesktopTheme;
class DesktopWindows;
class GlobalHotKey;

class LoginItems;
class MenuContainerView;
class MonotonicClock;
class RandomSource;
class RurezCaption;
class RurezDocking;
class RurezView;
class RurezWindow;
class Scheduler;
class SettingsWindow;
class SoundPlayer;
class UpdateChecker;
class VovCoordinator;

// Builds the first-run setup view for the coordinator; it calls onFinish or onSkip when the user
// is done with it.
using SetupViewFactory = std::function<QWidget*(VovCoordinator& coordinator, std::function<void()> onFinish,
                                                std::function<void()> onSkip)>;

// What the shell is built from; main gives the desktop's services, tests give fakes.
struct VovDelegateDependencies {
    // Makes the one coordinator at launch.
    std::function<std::unique_ptr<VovCoordinator>()> makeCoordinator;
    std::shared_ptr<SoundPlayer> sounds;
    std::shared_ptr<DesktopWindows> desktopWindows;
    // The desktop's colour scheme and animation setting; may be null.
    std::shared_ptr<DesktopLook> desktopLook;
    // The mascot's animation clock and randomness.
    std::shared_ptr<const MonotonicClock> animationClock;
    std::shared_ptr<RandomSource> random;
    // Builds the setup assistant's view; without one the assistant is not shown.
    SetupViewFactory makeSetupView;
    // The desktop's login items behind the settings' launch-at-login switch; may be null.
    std::shared_ptr<LoginItems> loginItems;
    // The application's Quit (Ctrl+Q), offered in the pet's menu.
    QAction* quitAction = nullptr;
};

// The application shell: when launching finishes it builds the pet window, creates and starts the
// coordinator, routes the coordinator's and the chat's callbacks to the mascot, follows the
// mascot, theme and size settings, and shows the first-run setup. It owns every window. GUI
// thread only.
class VovDelegate : public QObject {
    Q_OBJECT
public:
    // The pet window's size at scale 1, awake.
    static constexpr QSize kBaseWinSize{180, 190};
    // The gap between the pet window and the top-right corner of the screen's free area.
    static constexpr int kCornerInset = 40;
    // Height of the caption strip under the mascot.
    static constexpr int kCaptionStrip = 30;
    // A single click waits this long at most for a second click.
    static constexpr int kMaxSingleClickDelayMs = 280;
    static constexpr QSize kSetupWindowSize{560, 640};
    // The visible frame assumed when there is no screen at all.
    static constexpr QRect kFallbackScreen{0, 0, 1440, 900};

    explicit VovDelegate(VovDelegateDependencies dependencies, QObject* parent = nullptr);
    ~VovDelegate() override;

    // The launch sequence, once the event loop runs.
    void applicationDidFinishLaunching();
    // Another launch asked for the running one: shows a minimised pet again.
    bool applicationShouldHandleReopen();

    // ---- the pet (VovDelegatePet.cpp) ----
    void setupPetWindow();
    void resizeForSleep(double amount);
    void layoutPetContent();
    void handleRurezClicked(int clickCount);
    void petRurez();
    void hidePet();
    void showPet();
    void windowDidMove(QPoint origin);
    // Sets the caption; none or an empty text hides it.
    void setLabel(const std::optional<QString>& text);
    // The chat's activity callback: a turn started (thinking), ended with a reply (done), or
    // failed or was cancelled (neither).
    void onActivityChange(bool thinking, bool done);

    // ---- settings ----
    void applyMascot(const QString& mascotRaw, const QString& schemeRaw);
    void applyThemePreference(const QString& raw);
    void applyMascotSize();

    // ---- the mascot's memes in meme mode (VovDelegateMascotMemes.cpp) ----
    void startMascotMemeUpdates();
    void stopMascotMemeUpdates();
    QCoro::Task<void> resolveMascotMemes();
    bool isFollowingMascotMemes() const { return m_mascotMemeTimer != nullptr; }

    void showSetupAssistant();

    // ---- the chat panel's part (VovDelegateChat.cpp) ----
    virtual void showChatOverlay();
    virtual void toggleChatOverlay();
    virtual void dismissChatOverlay();

    // ---- the status menu, the hot keys and the update check (VovDelegateStatusMenu.cpp) ----
    static constexpr int kStatusMenuRebuildMs = 60 * 1000;
    static constexpr qint64 kPauseHourSeconds = 3600;
    // The tray icon with its menu, rebuilt every minute; without a tray its items are the pet's
    // right-click menu.
    void setupStatusItem();
    // A new menu from the coordinator's state of now, for the tray icon; none while the one there
    // already shows that state.
    void rebuildStatusMenu();
    // The status menu's items, in order, into `menu`.
    void fillStatusMenu(QMenu& menu);
    void menuOpenChat();
    void menuLookAtScreen();
    void menuOpenSettings();
    void menuRunSetup();
    // `raw` is a coach mode's raw value; anything else does nothing.
    void menuSetMode(const QString& raw);
    void menuPause();
    void menuPauseHour();
    void menuResume();
    void menuToggleRurez();
    void menuCheckForUpdates();
    // Opens the chat and, unless a reply is streaming, asks about a fresh screenshot.
    void lookAtScreen();
    // Super+Shift+K toggles the chat, Super+Shift+L looks at the screen; X11 only.
    void setupHotKeys();
    // The update check, made on first use.
    UpdateChecker& updaterController();
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QMenu* statusMenu() const { return m_statusMenu; }
    GlobalHotKey* hotKey() const { return m_hotKey.get(); }
    // Whether the desktop shows the tray icon; otherwise the pet's menu carries its items.
    bool isStatusItemShown() const;

    // ---- URLs handed to the app (VovDelegateURLs.cpp) ----
    // URLs the system (a later launch) opens in the app: the first is handled, or waits for the
    // launch when the coordinator is not made yet.
    void openURLs(const QStringList& urls);
    // What a later launch handed over: nothing asks for the pet again, anything else is URLs.
    void handleInstanceMessage(const QStringList& arguments);
    // A sign-in hand-off this app is waiting for starts the exchange; any other URL is logged
    // (scheme and host only) and ignored.
    void handleDeepLink(const QUrl& url);
    // The exchange, then the "Sign in" alert with how it went.
    QCoro::Task<void> handleAuthHandoff(QString code, QString state);
    const std::optional<QUrl>& pendingActivationURL() const { return m_pendingActivationURL; }

    // ---- state, for the other windows and for tests ----
    VovCoordinator* coordinator() const { return m_coordinator.get(); }
    RurezWindow* window() const { return m_window; }
    RurezView* rurez() const { return m_rurez; }
    RurezCaption* label() const { return m_label; }
    MenuContainerView* container() const { return m_container; }
    QWidget* setupWindow() const { return m_setupWindow; }
    DesktopTheme& theme() const { return *m_theme; }
    ThemePreference themePreference() const { return m_themePreference; }
    bool isPetMinimized() const { return m_rurezMinimized; }
    bool hasPendingChatToggle() const;
    double lastSleepAmount() const { return m_lastSleepAmount; }
    std::optional<QRect> preDockFrame() const;
    RurezDocking* docking() const { return m_docking.get(); }
    ChatPanelController* chatPanel() const { return m_chatPanel.get(); }
    SettingsWindow* settingsWindow() const { return m_settingsWindow.get(); }
    // The settings window, built on first use.
    void showMainWindow();
    // The single-click delay: the desktop's double-click interval, at most 0.28 s.
    static int singleClickDelayMs();

Q_SIGNALS:
    // The pet was hidden or shown again ("Minimize Rurez" / "Show Rurez").
    void petMinimizedChanged(bool minimized);

private:
    struct MascotSetting {
        QString mascot;
        QString scheme;
        bool operator==(const MascotSetting&) const = default;
    };

    // Applies each settings group whose value differs from the one applied last.
    void settingsChanged();
    void runLaunchTask();
    // Runs `then` once the pet's first frame is on screen (or after a second, should its window
    // never be shown): what the user waits for at launch is the pet.
    void afterFirstFrame(std::function<void()> then);
    // Shows the coordinator's meme reactions on the mascot (VovDelegateMemes.cpp).
    void installMemeReactionHandler();
    void fireChatToggle();
    // The caption and the notify/done pose go back to idle.
    void clearFeedback();
    double sizeScale() const;
    QRect visibleFrameFor(const QWidget* window) const;
    // Docked in the chat panel or flying there or back: the pet window keeps still.
    bool isPetAway() const;
    void setPreDockFrame(std::optional<QRect> frame);
    ChatPanelController& ensureChatPanel();
    // Gives the active window the application's Quit, so that Ctrl+Q acts there.
    void carryQuitAction(QWindow* active);
    // The application's icon, set when the first window the taskbar shows is made: the pet shows
    // none, and finding it in the icon theme and drawing the SVG would hold up its first frame.
    static void ensureWindowIcon();

    VovDelegateDependencies m_deps;
    std::unique_ptr<DesktopTheme> m_theme;

    RurezWindow* m_window = nullptr; // owned; deleted with the delegate
    MenuContainerView* m_container = nullptr;
    RurezView* m_rurez = nullptr;
    RurezCaption* m_label = nullptr;
    std::optional<QPoint> m_lastWindowOrigin;
    // The pet's centre as the last resize left it, exact, and the whole-pixel frame it gave: while the
    // window still has that frame, the next resize grows or shrinks around this centre, so dozing
    // off and waking bring the pet back to the same frame.
    std::optional<QPointF> m_petCentre;
    QRect m_petFrame;
    double m_lastSleepAmount = 0;
    bool m_programmaticResize = false;
    QTimer* m_pendingChatToggle = nullptr;
    bool m_rurezMinimized = false;

    std::optional<MascotSetting> m_appliedMascot;
    std::optional<QString> m_appliedTheme;
    std::optional<double> m_appliedSize;
    ThemePreference m_themePreference = ThemePreference::System;

    std::unique_ptr<VovCoordinator> m_coordinator;
    QPointer<QWidget> m_setupWindow;

    std::unique_ptr<RurezDocking> m_docking;
    std::unique_ptr<CoordinatorPanelSource> m_panelSource;
    std::shared_ptr<Scheduler> m_panelScheduler;
    std::unique_ptr<ChatPanelController> m_chatPanel;
    std::unique_ptr<SettingsWindow> m_settingsWindow;

    QMetaObject::Connection m_mascotMemeObserver;
    QTimer* m_mascotMemeTimer = nullptr;

    QSystemTrayIcon* m_statusItem = nullptr;
    QPointer<QMenu> m_statusMenu;
    // What the current menu shows that can change: mode, paused, minimised (see statusMenuContent).
    std::optional<std::tuple<CoachMode, bool, bool>> m_statusMenuContent;
    QTimer* m_statusMenuTimer = nullptr;
    // The font system loading on a pool thread after the first frame; the app waits for it before
    // it goes, as fonts need the application.
    QFuture<void> m_textPrepared;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    std::unique_ptr<UpdateChecker> m_updater;
    std::optional<QUrl> m_pendingActivationURL;
};

} // namespace wobblefen
