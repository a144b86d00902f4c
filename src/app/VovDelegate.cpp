#include "app/VovDelegate.h"

#include "ui/chat/ChatPanel.h"
#include "ui/chat/CoordinatorPanelSource.h"
#include "ui/chat/RurezDocking.h"
#include "ui/settings/SettingsWindow.h"

#include "account/UpdateChecker.h"
#include "platform/linux/GlobalHotKey.h"

#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "core/MonotonicClock.h"
#include "core/RandomSource.h"
#include "platform/DesktopLook.h"
#include "platform/DesktopWindows.h"
#include "platform/SoundPlayer.h"
#include "records/AppResources.h"
#include "records/MascotSprite.h"
#include "records/SettingsStore.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/KeyNames.h"
#include "ui/pet/RurezCaption.h"
#include "ui/pet/RurezView.h"
#include "ui/pet/RurezWindow.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent>

#include <algorithm>
#include <utility>

namespace wobblefen {

VovDelegate::VovDelegate(VovDelegateDependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    if (!m_deps.sounds)
        m_deps.sounds = std::make_shared<NullSoundPlayer>();
    if (!m_deps.desktopWindows)
        m_deps.desktopWindows = std::make_shared<NullDesktopWindows>();
    if (!m_deps.animationClock)
        m_deps.animationClock = std::make_shared<SystemMonotonicClock>();
    if (!m_deps.random)
        m_deps.random = std::make_shared<SystemRandomSource>();
    m_theme = std::make_unique<DesktopTheme>(m_deps.desktopLook.get());
    // The menu's hot-key hints say "Super", as the desktop and the setup do; gone with the shell.
    QCoreApplication::installTranslator(new KeyNames(this));

    m_pendingChatToggle = new QTimer(this);
    m_pendingChatToggle->setObjectName(QStringLiteral("pendingChatToggle"));
    m_pendingChatToggle->setSingleShot(true);
    connect(m_pendingChatToggle, &QTimer::timeout, this, &VovDelegate::fireChatToggle);

    // Ctrl+Q quits from every window of the app. Its shortcut acts only while a shown window holds
    // the action: the pet's window holds it, and each other window (the panel, settings, setup and
    // their sheets) takes it as it becomes active.
    if (m_deps.quitAction)
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &VovDelegate::carryQuitAction);
}

void VovDelegate::carryQuitAction(QWindow* active) {
    if (!active)
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A menu would show the action as one of its items.
        if (window->windowHandle() != active || qobject_cast<QMenu*>(window))
            continue;
        if (!window->actions().contains(m_deps.quitAction))
            window->addAction(m_deps.quitAction);
        return;
    }
}

// The coordinator's callbacks are dropped first, so a turn ended by the teardown reaches no gone
// window; then the windows, whose views may hold the coordinator; then the coordinator.
VovDelegate::~VovDelegate() {
    m_textPrepared.waitForFinished();
    if (m_coordinator) {
        m_coordinator->chat().setOnActivityChange({});
        m_coordinator->onInterventionFired = {};
        m_coordinator->onOpenChatRequested = {};
        m_coordinator->onMemeReaction = {};
    }
    // The panel goes first: going, it hands the docked mascot back to the pet window.
    m_chatPanel.reset();
    m_hotKey.reset();
    delete m_statusMenu.data();
    m_panelSource.reset();
    m_docking.reset();
    m_settingsWindow.reset();
    delete m_setupWindow.data();
    delete m_window;
    m_coordinator.reset();
}

void VovDelegate::applicationDidFinishLaunching() {
    setupPetWindow();

    m_coordinator =
        m_deps.makeCoordinator ? m_deps.makeCoordinator() : std::make_unique<VovCoordinator>(QString());
    QPointer<VovDelegate> self(this);
    std::shared_ptr<SoundPlayer> sounds = m_deps.sounds;
    m_coordinator->onInterventionFired = [self, sounds](const QString&) {
        // The check-in's own text waits in the chat; the pet only asks to be clicked.
        if (self) {
            self->m_rurez->setState(RurezState::notify(QStringLiteral("reminder")));
            self->setLabel(QStringLiteral("reminder — click me to reply"));
        }
        sounds->play(QStringLiteral("Glass"));
    };
    m_coordinator->onOpenChatRequested = [self] {
        if (self)
            self->showChatOverlay();
    };
    installMemeReactionHandler();
    m_coordinator->chat().setOnActivityChange([self](bool thinking, bool done) {
        if (self)
            self->onActivityChange(thinking, done);
    });
    m_coordinator->start();

    // Each settings group is applied once on the next turn of the loop, then only when its own
    // value changes.
    connect(&m_coordinator->settings(), &SettingsStore::changed, this, &VovDelegate::settingsChanged,
            Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &VovDelegate::settingsChanged, Qt::QueuedConnection);

    // The tray icon (its theme lookup, its SVG and its menu) and the key grabs wait for the pet.
    afterFirstFrame([this] {
        setupStatusItem();
        setupHotKeys();
        m_textPrepared = QtConcurrent::run(&RurezView::prepareText);
        // With the font system ready, the GUI thread takes the font it keeps for the pet's glyphs.
        auto* watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
            watcher->deleteLater();
            if (m_rurez)
                m_rurez->holdText();
        });
        watcher->setFuture(m_textPrepared);
    });

    QMetaObject::invokeMethod(this, &VovDelegate::runLaunchTask, Qt::QueuedConnection);
}

namespace {

// Watches a window for its first expose; the window's paint follows the expose in the same turn of
// the event loop, so a call queued from here runs after the frame.
class FirstExposeWatch final : public QObject {
public:
    FirstExposeWatch(QObject* parent, std::function<void()> then)
        : QObject(parent), m_then(std::move(then)) {}

    void fire() {
        if (!m_then)
            return;
        QMetaObject::invokeMethod(parent(), std::exchange(m_then, nullptr), Qt::QueuedConnection);
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            fire();
        return false;
    }

private:
    std::function<void()> m_then;
};

} // namespace

void VovDelegate::afterFirstFrame(std::function<void()> then) {
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    if (!handle || handle->isExposed()) {
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
        return;
    }
    auto* watch = new FirstExposeWatch(this, std::move(then));
    handle->installEventFilter(watch);
    QTimer::singleShot(1000, watch, &FirstExposeWatch::fire);
}

void VovDelegate::runLaunchTask() {
    if (!m_coordinator->settings().settings().hasCompletedOnboarding)
        showSetupAssistant();
    // A sign-in URL that started the app, after the setup window so its alert can sit over it.
    if (std::optional<QUrl> pending = std::exchange(m_pendingActivationURL, std::nullopt))
        handleDeepLink(*pending);
}

bool VovDelegate::applicationShouldHandleReopen() {
    if (m_rurezMinimized)
        showPet();
    return true;
}

// ---- coordinator and chat callbacks ----

void VovDelegate::onActivityChange(bool thinking, bool done) {
    if (thinking) {
        m_rurez->setState(RurezState::responding());
        setLabel(QStringLiteral("thinking…"));
    } else if (done && !m_coordinator->settings().settings().memeModeEnabled) {
        m_rurez->setState(RurezState::done(QString()));
        setLabel(QStringLiteral("done ✓"));
        m_deps.sounds->play(QStringLiteral("Purr"));
    } else {
        // A failed or cancelled turn, or one whose meme reaction takes the place of the feedback.
        m_rurez->setState(RurezState::idle());
        setLabel(std::nullopt);
    }
}

void VovDelegate::setLabel(const std::optional<QString>& text) {
    const QString shown = text.value_or(QString());
    m_label->setText(shown);
    m_label->setVisible(!shown.isEmpty());
}

// ---- settings ----

void VovDelegate::settingsChanged() {
    if (!m_coordinator)
        return;
    const VovSettings& settings = m_coordinator->settings().settings();
    const MascotSetting mascot{settings.mascot, settings.mascotColorScheme};
    if (m_appliedMascot != mascot) {
        m_appliedMascot = mascot;
        applyMascot(mascot.mascot, mascot.scheme);
    }
    if (m_appliedTheme != settings.themePreference) {
        m_appliedTheme = settings.themePreference;
        applyThemePreference(settings.themePreference);
    }
    if (m_appliedSize != settings.mascotSizeScale) {
        m_appliedSize = settings.mascotSizeScale;
        applyMascotSize();
    }
}

void VovDelegate::applyMascot(const QString& mascotRaw, const QString& schemeRaw) {
    m_rurez->setSprite(MascotSprite::forSettings(mascotRaw, schemeRaw));
    if (userFacingMascot(mascotRaw) == Mascot::meme) {
        startMascotMemeUpdates();
        QCoro::connect(resolveMascotMemes(), this, [] {});
    } else {
        stopMascotMemeUpdates();
        m_rurez->setDefaultMeme(std::nullopt);
        m_rurez->setSleepingMeme(std::nullopt);
    }
}

void VovDelegate::applyThemePreference(const QString& raw) {
    m_themePreference = ThemePreference::forID(raw);
    // The pet window keeps its own look; the other windows take the preference.
    if (m_setupWindow)
        m_theme->apply(m_setupWindow, m_themePreference);
    if (m_chatPanel)
        m_chatPanel->applyAppearance(m_themePreference.appearance());
    if (m_settingsWindow && m_settingsWindow->mainWindow())
        m_theme->apply(m_settingsWindow->mainWindow(), m_themePreference);
}

double VovDelegate::sizeScale() const {
    return std::clamp(m_coordinator->settings().settings().mascotSizeScale, 0.5, 2.0);
}

void VovDelegate::applyMascotSize() {
    const double s = sizeScale();
    m_rurez->setSizeScale(s);
    m_rurez->update();
    if (!isPetAway()) {
        resizeForSleep(m_lastSleepAmount);
    } else if (const std::optional<QRect> home = preDockFrame()) {
        // The pet comes back from the chat panel at the new size, awake.
        const QPointF centre = QRectF(*home).center();
        const QSizeF size(s * kBaseWinSize.width(), s * kBaseWinSize.height());
        setPreDockFrame(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toRect());
    }
}

void VovDelegate::ensureWindowIcon() {
    if (!QApplication::windowIcon().isNull())
        return;
    // The installed icon, or the one in the source tree when run from a build.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("wobblefen"),
                                                 QIcon(AppResources::find(QStringLiteral("wobblefen.svg")))));
}

// ---- setup window ----

void VovDelegate::showSetupAssistant() {
    if (!m_setupWindow) {
        if (!m_deps.makeSetupView)
            return;
        ensureWindowIcon();
        QPointer<VovDelegate> self(this);
        auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowCloseButtonHint);
        window->setObjectName(QStringLiteral("setupWindow"));
        window->setWindowTitle(QStringLiteral("Wobblefen Setup"));
        window->setFixedSize(kSetupWindowSize);
        QPointer<QWidget> weakWindow(window);
        QWidget* view = m_deps.makeSetupView(
            *m_coordinator,
            [self, weakWindow] {
                if (weakWindow)
                    weakWindow->close();
                if (self)
                    self->showChatOverlay();
            },
            [weakWindow] {
                if (weakWindow)
                    weakWindow->close();
            });
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        m_theme->apply(window, m_themePreference);
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : kFallbackScreen;
        window->move(available.center() -
                     QPoint(kSetupWindowSize.width() / 2, kSetupWindowSize.height() / 2));
        m_setupWindow = window;
    }
    m_setupWindow->show();
    m_setupWindow->raise();
    m_setupWindow->activateWindow();
}

} // namespace wobblefen
