// The tray icon and its menu (the pet's right-click menu where the desktop has no tray), the two
// global hot keys, the look-at-screen request and the user's check for updates.
#include "app/VovDelegate.h"

#include "account/UpdateChecker.h"
#include "chat/ChatService.h"
#include "coordinator/VovCoordinator.h"
#include "core/Log.h"
#include "llm/Prompts.h"
#include "platform/linux/GlobalHotKey.h"
#include "records/AppResources.h"
#include "records/BuildInfo.h"
#include "records/CoachMode.h"
#include "records/MarketConfig.h"
#include "records/SettingsStore.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/PlainText.h"
#include "ui/pet/MenuContainerView.h"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

constexpr CoachMode kMenuModes[] = {CoachMode::openEnded, CoachMode::focus,      CoachMode::studying,
                                    CoachMode::relaxing,  CoachMode::exercising, CoachMode::doNotDisturb};

// The hints of the system-wide shortcuts, shown in the menu: Command-Shift is Super+Shift here.
QKeySequence superShift(Qt::Key key) {
    return QKeySequence(Qt::META | Qt::SHIFT | key);
}

QAction* addItem(QMenu& menu, const QString& title, const QString& objectName,
                 const QKeySequence& shortcut = QKeySequence()) {
    QAction* action = menu.addAction(title);
    action->setObjectName(objectName);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // Shown as a hint; it acts only while the menu itself has the keyboard.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    return action;
}

// What the menu's variable items show of the settings: the mode and whether observation is
// paused. Read from the settings as they are now, not from the coordinator's published copy, which
// its first poll makes only after the menu built at launch, and which a change lags until a refresh.
std::pair<CoachMode, bool> modeAndPause(VovCoordinator& coordinator) {
    const SettingsStore& store = coordinator.settings();
    return {store.settings().mode, store.isPaused(coordinator.clock().now())};
}

QCoro::Task<void> checkForUpdates(QPointer<VovDelegate> self, QPointer<UpdateChecker> checker) {
    if (!checker)
        co_return;
    const UpdateCheckResult result = co_await checker->check();
    if (!self)
        co_return;
    auto* box = new QMessageBox;
    box->setObjectName(u"updateAlert"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(u"Check for Updates"_s);
    self->theme().apply(box, self->themePreference());
    switch (result.kind) {
    case UpdateCheckResult::Kind::available: {
        box->setIcon(QMessageBox::Information);
        box->setText(u"Wobblefen %1 is available."_s.arg(result.version));
        box->setInformativeText(u"You have %1. The download page has the new version."_s.arg(BuildInfo::version()));
        QPushButton* open = box->addButton(u"Open Download Page"_s, QMessageBox::AcceptRole);
        open->setObjectName(u"openDownloadPageButton"_s);
        QPushButton* later = box->addButton(u"Not Now"_s, QMessageBox::RejectRole);
        later->setObjectName(u"notNowButton"_s);
        box->setDefaultButton(open);
        // Only the page is opened: nothing is downloaded or run from here.
        const QUrl page = result.downloadPage;
        QObject::connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
        break;
    }
    case UpdateCheckResult::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(u"You're up to date."_s);
        box->setInformativeText(u"Wobblefen %1 is the newest version."_s.arg(BuildInfo::version()));
        box->addButton(QMessageBox::Ok)->setObjectName(u"okButton"_s);
        break;
    case UpdateCheckResult::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(u"Couldn't check for updates."_s);
        box->setInformativeText(result.error);
        box->addButton(QMessageBox::Ok)->setObjectName(u"okButton"_s);
        break;
    }
    // The version and the error come from the update feed's server.
    showPlainTexts(box);
    box->open();
}

} // namespace

// ---- the tray icon ----

void VovDelegate::setupStatusItem() {
    if (!m_statusItem) {
        m_statusItem = new QSystemTrayIcon(this);
        m_statusItem->setObjectName(u"statusItem"_s);
        QIcon icon = QIcon::fromTheme(u"wobblefen"_s, QIcon(AppResources::find(u"wobblefen.svg"_s)));
        m_statusItem->setIcon(icon);
        m_statusItem->setToolTip(u"Wobblefen"_s);
        // Either button shows the menu, as a status item does.
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger && m_statusMenu && !m_statusMenu->isVisible())
                m_statusMenu->popup(QCursor::pos());
        });
    }
    rebuildStatusMenu();
    // Shown even while no tray runs: the icon docks when one starts.
    m_statusItem->show();

    // Without a tray the pet's right-click menu offers the same items.
    QPointer<VovDelegate> self(this);
    m_container->fillContextMenu = [self](QMenu& menu) {
        if (!self || !self->m_coordinator || self->isStatusItemShown())
            return false;
        self->fillStatusMenu(menu);
        return true;
    };
    connect(this, &VovDelegate::petMinimizedChanged, this, &VovDelegate::rebuildStatusMenu,
            Qt::UniqueConnection);

    if (!m_statusMenuTimer) {
        m_statusMenuTimer = new QTimer(this);
        m_statusMenuTimer->setObjectName(u"statusMenuTimer"_s);
        m_statusMenuTimer->setInterval(kStatusMenuRebuildMs);
        connect(m_statusMenuTimer, &QTimer::timeout, this, &VovDelegate::rebuildStatusMenu);
        m_statusMenuTimer->start();
    }
}

bool VovDelegate::isStatusItemShown() const {
    return m_statusItem && QSystemTrayIcon::isSystemTrayAvailable();
}

void VovDelegate::rebuildStatusMenu() {
    if (!m_coordinator)
        return;
    // A menu the user is reading stays; the next rebuild catches up.
    if (m_statusMenu && m_statusMenu->isVisible())
        return;
    // The minute's rebuild is there for a pause that ran out; a menu that would come out the same
    // is left as it is.
    const auto [mode, paused] = modeAndPause(*m_coordinator);
    const auto content = std::tuple(mode, paused, m_rurezMinimized);
    if (m_statusMenu && m_statusMenuContent == content &&
        (!m_statusItem || m_statusItem->contextMenu() == m_statusMenu))
        return;
    m_statusMenuContent = content;
    auto* menu = new QMenu;
    menu->setObjectName(u"statusMenu"_s);
    fillStatusMenu(*menu);
    if (m_statusItem)
        m_statusItem->setContextMenu(menu);
    // The old menu may be the one whose item is being handled right now.
    if (m_statusMenu)
        m_statusMenu->deleteLater();
    m_statusMenu = menu;
}

void VovDelegate::fillStatusMenu(QMenu& menu) {
    const auto [currentMode, paused] = modeAndPause(*m_coordinator);
    QPointer<VovDelegate> self(this);
    const auto call = [self](void (VovDelegate::*action)()) {
        return [self, action] {
            if (self)
                (self.data()->*action)();
        };
    };

    connect(addItem(menu, u"Open Chat"_s, u"statusOpenChat"_s, superShift(Qt::Key_K)), &QAction::triggered, this,
            call(&VovDelegate::menuOpenChat));
    connect(addItem(menu, u"Look at My Screen"_s, u"statusLookAtScreen"_s, superShift(Qt::Key_L)),
            &QAction::triggered, this, call(&VovDelegate::menuLookAtScreen));
    connect(addItem(menu, u"Open Settings…"_s, u"statusOpenSettings"_s, superShift(Qt::Key_Comma)),
            &QAction::triggered, this, call(&VovDelegate::menuOpenSettings));
    connect(addItem(menu, u"Run Setup Assistant…"_s, u"statusRunSetup"_s), &QAction::triggered, this,
            call(&VovDelegate::menuRunSetup));
    menu.addSeparator();

    QMenu* modes = menu.addMenu(u"Mode: "_s + displayName(currentMode));
    modes->setObjectName(u"statusModeMenu"_s);
    modes->menuAction()->setObjectName(u"statusModeItem"_s);
    auto* group = new QActionGroup(modes);
    for (const CoachMode mode : kMenuModes) {
        const QString raw = enumName(mode);
        QAction* item = addItem(*modes, displayName(mode), u"statusMode_"_s + raw);
        item->setData(raw);
        item->setCheckable(true);
        item->setChecked(mode == currentMode);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [self, raw] {
            if (self)
                self->menuSetMode(raw);
        });
    }

    if (!paused) {
        connect(addItem(menu, u"Pause Observation"_s, u"statusPause"_s), &QAction::triggered, this,
                call(&VovDelegate::menuPause));
        connect(addItem(menu, u"Pause for 1 Hour"_s, u"statusPauseHour"_s), &QAction::triggered, this,
                call(&VovDelegate::menuPauseHour));
    } else {
        connect(addItem(menu, u"Resume Observation"_s, u"statusResume"_s), &QAction::triggered, this,
                call(&VovDelegate::menuResume));
    }
    menu.addSeparator();
    connect(addItem(menu, m_rurezMinimized ? u"Show Rurez"_s : u"Minimize Rurez"_s, u"statusToggleRurez"_s),
            &QAction::triggered, this, call(&VovDelegate::menuToggleRurez));
    menu.addSeparator();
    connect(addItem(menu, u"Check for Updates…"_s, u"statusCheckForUpdates"_s), &QAction::triggered, this,
            call(&VovDelegate::menuCheckForUpdates));
    menu.addSeparator();
    if (m_deps.quitAction) {
        menu.addAction(m_deps.quitAction);
    } else {
        QAction* quit = addItem(menu, u"Quit Wobblefen"_s, u"quitAction"_s);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

// ---- the menu's actions ----

void VovDelegate::menuOpenChat() {
    showChatOverlay();
}

void VovDelegate::menuLookAtScreen() {
    lookAtScreen();
}

void VovDelegate::menuOpenSettings() {
    showMainWindow();
}

void VovDelegate::menuRunSetup() {
    showSetupAssistant();
}

void VovDelegate::menuSetMode(const QString& raw) {
    const std::optional<CoachMode> mode = enumFromName<CoachMode>(raw);
    if (!mode || !m_coordinator)
        return;
    m_coordinator->setMode(*mode);
    rebuildStatusMenu();
}

void VovDelegate::menuPause() {
    m_coordinator->pauseObservation(std::nullopt);
    rebuildStatusMenu();
}

void VovDelegate::menuPauseHour() {
    m_coordinator->pauseObservation(m_coordinator->clock().now().addSecs(kPauseHourSeconds));
    rebuildStatusMenu();
}

void VovDelegate::menuResume() {
    m_coordinator->resumeObservation();
    rebuildStatusMenu();
}

void VovDelegate::menuToggleRurez() {
    // Both rebuild the menu through petMinimizedChanged.
    if (m_rurezMinimized)
        showPet();
    else
        hidePet();
}

void VovDelegate::menuCheckForUpdates() {
    QCoro::connect(checkForUpdates(QPointer<VovDelegate>(this), QPointer<UpdateChecker>(&updaterController())), this,
                   [] {});
}

UpdateChecker& VovDelegate::updaterController() {
    if (!m_updater) {
        const MarketConfig market =
            m_coordinator ? MarketConfig::load(m_coordinator->environment()) : MarketConfig::placeholder();
        m_updater = std::make_unique<UpdateChecker>(market, BuildInfo::version());
    }
    return *m_updater;
}

void VovDelegate::lookAtScreen() {
    showChatOverlay();
    if (!m_coordinator)
        return;
    ChatService& chat = m_coordinator->chat();
    // Dropped, not queued, while a reply streams.
    if (chat.isStreaming())
        return;
    chat.submit(Prompts::visionUserPrompt(), true);
}

// ---- hot keys ----

void VovDelegate::setupHotKeys() {
    // Only X11 has system-wide keys to grab.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPointer<VovDelegate> self(this);
    m_hotKey = std::make_unique<GlobalHotKey>([self](GlobalHotKey::Identifier which) {
        if (!self)
            return;
        switch (which) {
        case GlobalHotKey::Identifier::openChat:
            self->toggleChatOverlay();
            break;
        case GlobalHotKey::Identifier::lookAtScreen:
            self->lookAtScreen();
            break;
        }
    });
    const quint32 superShift = GlobalHotKey::kCommand | GlobalHotKey::kShift;
    m_hotKey->registerHotKey(GlobalHotKey::Identifier::openChat, GlobalHotKey::kKeyK, superShift);
    m_hotKey->registerHotKey(GlobalHotKey::Identifier::lookAtScreen, GlobalHotKey::kKeyL, superShift);
}

} // namespace wobblefen
