#include "ui/settings/SettingsView.h"

#include "coordinator/VovCoordinator.h"
#include "core/Error.h"
#include "core/Log.h"
#include "records/Mascot.h"
#include "records/MascotColorScheme.h"
#include "records/SettingsStore.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/settings/AccountSettingsPage.h"
#include "ui/settings/AdvancedSettingsPage.h"
#include "ui/settings/AppearanceSettingsPage.h"
#include "ui/settings/CompanionSettingsPage.h"
#include "ui/settings/ConnectionsSettingsPage.h"
#include "ui/settings/MemoryPrivacySettingsPage.h"
#include "ui/settings/SettingsForm.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

// The list of categories: the window's background a shade off, each row the category's symbol in
// the accent in effect before its title.
class SettingsSidebar final : public QListWidget {
public:
    explicit SettingsSidebar(QWidget* parent) : QListWidget(parent) {
        setObjectName(QStringLiteral("settingsSidebar"));
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFont(DormFonts::system(13));
        setIconSize({16, 16});
        setSpacing(1);
        setMinimumWidth(SettingsView::kSidebarMinWidth);
        setMaximumWidth(SettingsView::kSidebarMaxWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setAccessibleName(QStringLiteral("Settings categories"));
        for (SettingsCategory category : SettingsCategory::allCases()) {
            auto* item = new QListWidgetItem(category.title(), this);
            item->setData(Qt::UserRole, category.rawValue());
            item->setSizeHint({0, 30});
        }
        restyle();
    }

    QSize sizeHint() const override { return {SettingsView::kSidebarIdealWidth, 400}; }

protected:
    bool event(QEvent* event) override {
        const bool handled = QListWidget::event(event);
        if (ThemeEnvironment::isRestyleEvent(event))
            restyle();
        return handled;
    }

    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(viewport());
            painter.fillRect(viewport()->rect(), ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this));
            painter.fillRect(QRect(viewport()->width() - 1, 0, 1, viewport()->height()),
                             ThemeEnvironment::resolve(RevizUvera::hairline(), this));
        }
        QListWidget::paintEvent(event);
    }

private:
    void restyle() {
        const QColor accent = ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this);
        const QColor text = ThemeEnvironment::resolve(RevizUvera::onBackground(), this);
        const QColor selected = withOpacity(accent, 0.22);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Highlight, selected);
        palette.setColor(QPalette::HighlightedText, text);
        setPalette(palette);
        for (int i = 0; i < count(); ++i) {
            const auto category = SettingsCategory::fromRawValue(item(i)->data(Qt::UserRole).toString());
            if (category)
                item(i)->setIcon(SymbolIcons::tinted(category->systemImage(), iconSize(), accent,
                                                     devicePixelRatioF()));
        }
    }
};

// The detail area: the window's background under the page, edge to edge.
class DetailArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
    }
};

bool isCanvasProblem(const QString& problem) {
    return problem.startsWith(QLatin1String("canvasBaseURL ")) ||
           problem.startsWith(QLatin1String("CANVAS_BASE_URL "));
}

// A coordinator operation that is not meant to fail, run so that nothing escapes the task.
QString describe(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

} // namespace

SettingsView::SettingsView(VovCoordinator& coordinator, SettingsViewServices services, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator), m_services(std::move(services)),
      m_state(new SettingsViewState(this)) {
    setObjectName(QStringLiteral("settingsView"));
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    m_sidebar = new SettingsSidebar(this);
    split->addWidget(m_sidebar);
    m_detail = new DetailArea(this);
    m_detail->setObjectName(QStringLiteral("settingsDetail"));
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    split->addWidget(m_detail, 1);

    m_sidebar->setCurrentRow(int(m_selected.value()));
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        const QList<SettingsCategory> categories = SettingsCategory::allCases();
        if (row >= 0 && row < categories.size())
            setSelectedCategory(categories[row]);
    });
    connect(&m_coordinator, &VovCoordinator::settingsSnapshotChanged, this,
            &SettingsView::settingsSnapshotChanged);
    m_signedIn = m_coordinator.authStatus().isSignedIn();
    connect(&m_coordinator, &VovCoordinator::authStatusChanged, this, &SettingsView::authStatusChanged);
    showPage(m_selected);
}

void SettingsView::authStatusChanged() {
    const bool signedIn = m_coordinator.authStatus().isSignedIn();
    const bool signedInAfresh = signedIn && !m_signedIn;
    m_signedIn = signedIn;
    // The manual sync's message told of the session that ended (its refusal, most often); the new
    // session starts without it.
    if (!signedInAfresh || m_state->cloudSyncMessage.isEmpty())
        return;
    m_state->cloudSyncMessage.clear();
    m_state->notify();
}

SettingsView::~SettingsView() = default;

QString SettingsView::normalizedMascot(const QString& storedID) {
    return enumName(userFacingMascot(storedID));
}

QString SettingsView::resolvedSchemeID(const QString& storedID, const QString& mascotID) {
    return MascotColorScheme::forID(storedID, userFacingMascot(mascotID)).id;
}

QStringList SettingsView::excludedBundleIDs(const QString& text) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    QStringList ids;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = line.size();
        while (start < end && isBlank(line[start]))
            ++start;
        while (end > start && isBlank(line[end - 1]))
            --end;
        if (end > start)
            ids << line.mid(start, end - start);
    }
    return ids;
}

void SettingsView::setSelectedCategory(SettingsCategory category) {
    if (m_sidebar->currentRow() != int(category.value()))
        m_sidebar->setCurrentRow(int(category.value())); // comes back here through the list
    if (category == m_selected && m_page)
        return;
    m_selected = category;
    showPage(category);
}

QWidget* SettingsView::page(SettingsCategory category) {
    switch (category.value()) {
    case SettingsCategory::appearance:
        return new AppearanceSettingsPage(m_coordinator, m_services.loginItems.get(), m_detail);
    case SettingsCategory::companion:
        return new CompanionSettingsPage(m_coordinator, *m_state, m_detail);
    case SettingsCategory::connections:
        return new ConnectionsSettingsPage(
            m_coordinator, *m_state, [this] { connectCanvas(); }, [this] { disconnectCanvas(); }, m_detail);
    case SettingsCategory::memoryPrivacy:
        return new MemoryPrivacySettingsPage(m_coordinator, *m_state, [this] { saveExcludedApps(); }, m_detail);
    case SettingsCategory::account:
        return new AccountSettingsPage(m_coordinator, *m_state, m_detail);
    case SettingsCategory::advanced:
        return new AdvancedSettingsPage(m_coordinator, *m_state, m_detail);
    }
    Q_UNREACHABLE();
    return nullptr;
}

void SettingsView::showPage(SettingsCategory category) {
    if (m_fade)
        m_fade->stop();
    // The old page goes with its own state (open sheets, busy flags, messages).
    delete m_page;
    QWidget* fresh = page(category);
    fresh->setObjectName(fresh->objectName().isEmpty() ? category.rawValue() + QStringLiteral("Page")
                                                       : fresh->objectName());
    m_detail->layout()->addWidget(fresh);
    fresh->show();
    m_page = fresh;
    if (!ThemeEnvironment::reduceMotion(this))
        fadeIn(fresh);
}

void SettingsView::fadeIn(QWidget* page) {
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0);
    page->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", page);
    fade->setDuration(kFadeInMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    // Once in, the page draws without the effect.
    connect(fade, &QAbstractAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- hydration ----

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    hydrate();
}

void SettingsView::hydrate() {
    if (m_state->hydrated || m_hydrating)
        return;
    m_hydrating = true;
    QCoro::connect(hydrateTask(this), this, [] {});
}

QCoro::Task<void> SettingsView::hydrateTask(QPointer<SettingsView> self) {
    self->m_coordinator.refresh(self->m_coordinator.clock().now());
    co_await load(self);
    if (!self)
        co_return;
    self->m_hydrating = false;
    self->m_state->hydrated = true;
    self->m_state->notify();
}

QCoro::Task<void> SettingsView::load(QPointer<SettingsView> self) {
    // The token first, so that every value below is filled in one step with the snapshot of then.
    co_await refreshHasCanvasToken(self);
    if (!self)
        co_return;
    const VovSettings& snapshot = self->m_coordinator.settingsSnapshot();
    SettingsViewState& state = *self->m_state;
    state.roles = snapshot.roles;
    state.persona = snapshot.companionPersona;
    state.mascotID = normalizedMascot(snapshot.mascot);
    state.colorSchemeID = resolvedSchemeID(snapshot.mascotColorScheme, state.mascotID);
    state.excludedText = snapshot.excludedBundleIDs.join(QLatin1Char('\n'));
    state.canvasBaseURL = snapshot.canvasBaseURL;
    state.vovDataSources = snapshot.vovDataSources;
}

QCoro::Task<void> SettingsView::refreshHasCanvasToken(QPointer<SettingsView> self) {
    if (!self)
        co_return;
    std::optional<QString> token;
    // A plain local: g++ 12 destroys some temporaries of an awaited call twice when it throws.
    const Environment environment = self->m_coordinator.environment();
    try {
        token = co_await self->m_coordinator.settings().canvasAPIToken(environment);
    } catch (const std::exception& error) {
        rurezLog(QStringLiteral("could not read the canvas token"), describe(error));
    }
    if (!self)
        co_return;
    self->m_state->hasCanvasToken = token && !token->isEmpty();
    self->m_state->notify();
}

void SettingsView::settingsSnapshotChanged() {
    if (!m_state->hydrated)
        return;
    const VovSettings& snapshot = m_coordinator.settingsSnapshot();
    const QString mascot = normalizedMascot(snapshot.mascot);
    const QString scheme = resolvedSchemeID(snapshot.mascotColorScheme, mascot);
    if (m_state->persona == snapshot.companionPersona && m_state->mascotID == mascot &&
        m_state->colorSchemeID == scheme)
        return;
    m_state->persona = snapshot.companionPersona;
    m_state->mascotID = mascot;
    m_state->colorSchemeID = scheme;
    m_state->notify();
}

// ---- the pages' operations ----

void SettingsView::connectCanvas() {
    if (m_state->canvasSyncing)
        return;
    m_state->canvasSyncing = true;
    m_state->canvasMessage.clear();
    m_state->notify();
    QCoro::connect(connectCanvasTask(this, m_state->canvasBaseURL, m_state->canvasToken), this, [] {});
}

QCoro::Task<void> SettingsView::connectCanvasTask(QPointer<SettingsView> self, QString url, QString token) {
    VovCoordinator* coordinator = &self->m_coordinator;
    QPointer<VovCoordinator> alive(coordinator);
    coordinator->updateSettings([url](VovSettings& s) {
        s.canvasBaseURL = url.isEmpty() ? VovSettings::defaultCanvasBaseURL() : url;
        s.canvasSyncEnabled = true;
    });
    QString message;
    try {
        if (!token.isEmpty())
            co_await coordinator->saveCanvasAPIToken(token);
        if (alive)
            message = co_await coordinator->syncCanvasNow();
    } catch (const std::exception& error) {
        message = describe(error);
    }
    if (!self || !alive)
        co_return;
    // A token kept from an address that may not receive it reads as no token: say why instead.
    if (message == kNoCanvasToken) {
        for (const QString& problem : coordinator->settings().configurationProblems(coordinator->environment()))
            if (isCanvasProblem(problem)) {
                message = problem;
                break;
            }
    }
    SettingsViewState& state = *self->m_state;
    state.canvasMessage = message;
    state.canvasSyncing = false;
    state.canvasToken.clear();
    state.notify();
    co_await refreshHasCanvasToken(self);
}

void SettingsView::disconnectCanvas() {
    QCoro::connect(disconnectCanvasTask(this), this, [] {});
}

QCoro::Task<void> SettingsView::disconnectCanvasTask(QPointer<SettingsView> self) {
    VovCoordinator* coordinator = &self->m_coordinator;
    QPointer<VovCoordinator> alive(coordinator);
    try {
        co_await coordinator->saveCanvasAPIToken(QString());
    } catch (const std::exception& error) {
        rurezLog(QStringLiteral("could not remove the canvas token"), describe(error));
    }
    if (!alive)
        co_return;
    coordinator->updateSettings([](VovSettings& s) {
        s.canvasSyncEnabled = false;
        s.canvasDeadlineRemindersEnabled = false;
    });
    if (!self)
        co_return;
    self->m_state->hasCanvasToken = false;
    self->m_state->canvasMessage.clear();
    self->m_state->notify();
}

void SettingsView::saveExcludedApps() {
    const QStringList ids = excludedBundleIDs(m_state->excludedText);
    m_coordinator.updateSettings([ids](VovSettings& s) { s.excludedBundleIDs = ids; });
}

} // namespace wobblefen
