#include "ui/setup/SetupAssistantView.h"

#include "core/Error.h"
#include "core/Log.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/FocusRingButton.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/setup/SetupAccountStep.h"
#include "ui/setup/SetupCoordinator.h"
#include "ui/setup/SetupDoneStep.h"
#include "ui/setup/SetupPermissionsStep.h"
#include "ui/setup/SetupPersonaStep.h"
#include "ui/setup/SetupRolesStep.h"
#include "ui/setup/SetupWelcomeStep.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

// A borderless button: its text alone, in a token colour.
class TextButton final : public FocusRingButton {
public:
    TextButton(const QString& text, DynamicColor colour, QWidget* parent)
        : FocusRingButton(parent), m_colour(std::move(colour)) {
        setText(text);
        setFont(DormFonts::system(13));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = ThemeEnvironment::resolve(m_colour, this);
        if (isDown())
            colour.setAlphaF(colour.alphaF() * 0.6f);
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (showsFocusRing()) {
            painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

private:
    DynamicColor m_colour;
};

// A one-pixel rule across the window.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::hairline(), this));
    }
};

template <typename Action> QCoro::Task<void> guarded(QString what, Action action) {
    try {
        co_await action();
    } catch (...) {
        rurezLog(what, describeException(std::current_exception()));
    }
}

} // namespace

SetupAssistantView::SetupAssistantView(SetupCoordinator& coordinator, std::function<void()> onFinish,
                                       std::function<void()> onSkip, QWidget* parent)
    : QWidget(parent), m_coordinator(&coordinator), m_onFinish(std::move(onFinish)),
      m_onSkip(std::move(onSkip)) {
    setObjectName(QStringLiteral("setupAssistant"));
    setFixedSize(kSize);
    const VovSettings settings = coordinator.settingsSnapshot();
    m_roles = settings.roles;
    m_persona = settings.companionPersona;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("setupScrollArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* pages = new QVBoxLayout(content);
    pages->setContentsMargins(24, 24, 24, 24);
    pages->setSpacing(0);

    m_pages[int(Step::welcome)] = new SetupWelcomeStep(coordinator, content);
    m_pages[int(Step::roles)] = new SetupRolesStep(
        coordinator, [this] { return m_roles; }, [this](AssistantRole role, bool on) { setRole(role, on); },
        content);
    m_pages[int(Step::persona)] = new SetupPersonaStep(
        coordinator, [this] { return m_persona; },
        [this](CompanionPersona persona) { choosePersona(persona); }, content);
    m_pages[int(Step::account)] = new SetupAccountStep(coordinator, content);
    m_pages[int(Step::permissions)] = new SetupPermissionsStep(coordinator, content);
    m_pages[int(Step::done)] = new SetupDoneStep(coordinator, content);
    for (SetupStepPage* page : m_pages) {
        pages->addWidget(page);
        page->hide();
    }
    pages->addStretch();
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll, 1);

    layout->addWidget(new Divider(this));

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(16, 16, 16, 16);
    nav->setSpacing(8);
    m_skip = new TextButton(QStringLiteral("Skip setup"), RevizUvera::onBackgroundSoft(), this);
    m_skip->setObjectName(QStringLiteral("setupSkipButton"));
    connect(m_skip, &QAbstractButton::clicked, this, &SetupAssistantView::skip);
    nav->addWidget(m_skip, 0, Qt::AlignVCenter);
    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_back->setObjectName(QStringLiteral("setupBackButton"));
    connect(m_back, &QAbstractButton::clicked, this, &SetupAssistantView::goBack);
    nav->addWidget(m_back, 0, Qt::AlignVCenter);
    nav->addStretch();
    m_counter = new StampLabel(QString(), RevizUvera::onBackgroundSoft(), 10.5, this);
    m_counter->setObjectName(QStringLiteral("setupStepCounter"));
    nav->addWidget(m_counter, 0, Qt::AlignVCenter);
    m_primary = new StampedButton(
        QString(), StampedButtonStyle{.prominent = true, .fill = RevizUvera::highlighter()}, this);
    m_primary->setObjectName(QStringLiteral("setupPrimaryButton"));
    connect(m_primary, &QAbstractButton::clicked, this, &SetupAssistantView::goForward);
    nav->addWidget(m_primary, 0, Qt::AlignVCenter);
    layout->addLayout(nav);

    m_pollTimer.setSingleShot(true);
    m_pollTimer.setInterval(kPermissionsPollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &SetupAssistantView::pollOnce);
    connect(&coordinator, &SetupCoordinator::changed, this, &SetupAssistantView::published);

    applyAccent();
    m_pages[int(m_step)]->show();
    updateNavigation();
}

SetupAssistantView::SetupAssistantView(std::unique_ptr<SetupCoordinator> coordinator,
                                       std::function<void()> onFinish, std::function<void()> onSkip,
                                       QWidget* parent)
    : SetupAssistantView(*coordinator, std::move(onFinish), std::move(onSkip), parent) {
    m_ownedCoordinator = std::move(coordinator);
}

SetupAssistantView::~SetupAssistantView() {
    // The steps go before an owned coordinator does.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QString SetupAssistantView::counterText(Step step) {
    if (step == Step::welcome || step == Step::done)
        return {};
    return QStringLiteral("Step %1 of %2").arg(int(step) + 1).arg(kStepCount).toUpper();
}

QString SetupAssistantView::primaryLabel(Step step) {
    switch (step) {
    case Step::welcome:
        return QStringLiteral("Get started");
    case Step::done:
        return QStringLiteral("Start chatting");
    default:
        return QStringLiteral("Continue");
    }
}

void SetupAssistantView::setStep(Step step) {
    if (step == m_step)
        return;
    m_pages[int(m_step)]->hide();
    m_step = step;
    m_pages[int(m_step)]->sync();
    m_pages[int(m_step)]->show();
    m_scroll->verticalScrollBar()->setValue(0);
    updateNavigation();
    updatePolling(isVisible());
}

void SetupAssistantView::goBack() {
    if (m_step != Step::welcome)
        setStep(Step(int(m_step) - 1));
}

void SetupAssistantView::goForward() {
    if (m_step == Step::done)
        finish();
    else
        setStep(Step(int(m_step) + 1));
}

void SetupAssistantView::skip() {
    QCoro::connect(complete(this, m_coordinator, false), this, [] {});
}

void SetupAssistantView::finish() {
    QCoro::connect(complete(this, m_coordinator, true), this, [] {});
}

QCoro::Task<void> SetupAssistantView::complete(QPointer<SetupAssistantView> self,
                                               QPointer<SetupCoordinator> coordinator, bool finished) {
    try {
        if (coordinator)
            co_await coordinator->markOnboardingComplete();
    } catch (...) {
        rurezLog(QStringLiteral("failed to mark onboarding complete"),
                 describeException(std::current_exception()));
    }
    // The window closes whether or not the flag reached the disk.
    if (!self)
        co_return;
    const std::function<void()> done = finished ? self->m_onFinish : self->m_onSkip;
    if (done)
        done();
}

void SetupAssistantView::setRole(AssistantRole role, bool on) {
    if (on)
        m_roles.insert(role);
    else
        m_roles.remove(role);
    QCoro::connect(saveRoles(this, m_coordinator), this, [] {});
}

QCoro::Task<void> SetupAssistantView::saveRoles(QPointer<SetupAssistantView> self,
                                                QPointer<SetupCoordinator> coordinator) {
    if (!coordinator)
        co_return;
    // The whole set as it stands when the change runs, so quick flips end with the last one; roles
    // that are not offered here are written back as they were read.
    const QSet<AssistantRole> fallback = self ? self->m_roles : QSet<AssistantRole>();
    co_await guarded(QStringLiteral("failed to save roles"), [&] {
        return coordinator->updateSettings(
            [self, fallback](VovSettings& settings) { settings.roles = self ? self->m_roles : fallback; });
    });
}

void SetupAssistantView::choosePersona(CompanionPersona persona) {
    m_persona = persona;
    QCoro::connect(savePersona(m_coordinator, persona), this, [] {});
}

QCoro::Task<void> SetupAssistantView::savePersona(QPointer<SetupCoordinator> coordinator,
                                                  CompanionPersona persona) {
    if (!coordinator)
        co_return;
    co_await guarded(QStringLiteral("failed to save persona"), [&] {
        return coordinator->updateSettings(
            [persona](VovSettings& settings) { settings.companionPersona = persona; });
    });
}

void SetupAssistantView::published() {
    applyAccent();
    m_pages[int(m_step)]->sync();
}

void SetupAssistantView::applyAccent() {
    const AccentChoice accent = AccentChoice::forID(m_coordinator->settingsSnapshot().accentChoice);
    if (m_accentSet && accent == m_accent)
        return;
    m_accent = accent;
    m_accentSet = true;
    ThemeEnvironment::setAccent(this, accent);
}

void SetupAssistantView::updateNavigation() {
    m_skip->setVisible(m_step == Step::welcome);
    m_back->setVisible(m_step != Step::welcome && m_step != Step::done);
    const QString counter = counterText(m_step);
    m_counter->setText(counter);
    m_counter->setVisible(!counter.isEmpty());
    m_primary->setText(primaryLabel(m_step));
    m_primary->updateGeometry();
}

void SetupAssistantView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::background(), this));
}

void SetupAssistantView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    QCoro::connect(refreshOnce(this, m_coordinator), this, [] {});
    updatePolling(true);
}

void SetupAssistantView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        updatePolling(false);
}

QCoro::Task<void> SetupAssistantView::refreshOnce(QPointer<SetupAssistantView>,
                                                  QPointer<SetupCoordinator> coordinator) {
    if (coordinator)
        co_await guarded(QStringLiteral("refresh failed"), [&] { return coordinator->refresh(); });
}

void SetupAssistantView::updatePolling(bool onScreen) {
    const bool wanted = m_step == Step::permissions && onScreen;
    if (wanted) {
        if (!isPolling())
            pollOnce();
        return;
    }
    m_pollTimer.stop();
    m_pollInFlight = false;
    ++m_pollGeneration;
}

void SetupAssistantView::pollOnce() {
    m_pollInFlight = true;
    QCoro::connect(poll(this, m_coordinator, m_pollGeneration), this, [] {});
}

QCoro::Task<void> SetupAssistantView::poll(QPointer<SetupAssistantView> self,
                                           QPointer<SetupCoordinator> coordinator, int generation) {
    if (coordinator)
        co_await guarded(QStringLiteral("refresh failed"), [&] { return coordinator->refresh(); });
    if (!self || generation != self->m_pollGeneration)
        co_return;
    self->m_pollInFlight = false;
    self->m_pollTimer.start();
}

} // namespace wobblefen
