#include "ui/setup/SetupPermissionsStep.h"

#include "core/Error.h"
#include "core/Log.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/PaperCard.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/setup/SetupCoordinator.h"

#include <QCoroCore>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

// The refresh after the request publishes the state the rows show; the answer says whether the
// store could be reached at all.
QCoro::Task<CalendarAccessAnswer> runAccessRequest(QPointer<SetupCoordinator> coordinator,
                                                   CalendarEntity entity) {
    CalendarAccessAnswer answer;
    try {
        if (!coordinator)
            co_return answer;
        answer = co_await coordinator->requestCalendarAccess(entity);
        if (coordinator)
            co_await coordinator->refresh();
    } catch (...) {
        rurezLog(QStringLiteral("calendar access request failed"),
                 describeException(std::current_exception()));
    }
    co_return answer;
}

QCoro::Task<void> runScreenCaptureRequest(QPointer<SetupCoordinator> coordinator) {
    try {
        if (coordinator)
            co_await coordinator->requestScreenCapturePermission();
    } catch (...) {
        rurezLog(QStringLiteral("screen recording request failed"),
                 describeException(std::current_exception()));
    }
}

QWidget* hbox(QWidget* parent, int spacing) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return row;
}

} // namespace

SetupPermissionsStep::SetupPermissionsStep(SetupCoordinator& coordinator, QWidget* parent)
    : SetupStepPage(coordinator, 16, parent) {
    column()->addWidget(text(QStringLiteral("Permissions"), RevizUvera::onBackground(), title2Font(), this));
    column()->addWidget(text(
        QStringLiteral("Screen Recording enables a fresh screenshot when you choose \"Look at my screen\" "
                       "\u2014 never periodic, never saved to disk \u2014 plus continuous capture of the "
                       "meeting window and its audio, but only while a meeting recording you explicitly "
                       "started is running. Calendar and Reminders are optional read-only syncs."),
        RevizUvera::onBackgroundSoft(), bodyFont(), this));
    // This desktop has no toggle for the user to flip, so the sentence asking for one is left out.
    column()->addWidget(
        text(QStringLiteral(
                 "Everything else \u2014 app-activity awareness, chat, memory \u2014 needs no permission "
                 "at all. Vov-activity awareness means Wobblefen notices which apps you use (app names "
                 "only, never what's in them) to give your companion context."),
             RevizUvera::onBackgroundSoft(), calloutFont(), this));

    auto* screenRow = hbox(nullptr, 10);
    m_screenStatus = new SetupStatusLabel(QStringLiteral("Not enabled yet"), bodyFont(), screenRow);
    m_screenStatus->setObjectName(QStringLiteral("setupScreenStatus"));
    static_cast<QHBoxLayout*>(screenRow->layout())->addWidget(m_screenStatus, 1);
    static_cast<QHBoxLayout*>(screenRow->layout())->addStretch();
    m_enableScreen = new StampedButton(
        QStringLiteral("Enable Screen Recording"),
        StampedButtonStyle{.prominent = true, .fill = RevizUvera::highlighter()}, screenRow);
    m_enableScreen->setObjectName(QStringLiteral("setupEnableScreenButton"));
    connect(m_enableScreen, &QAbstractButton::clicked, this, &SetupPermissionsStep::requestScreenCapture);
    screenRow->layout()->addWidget(m_enableScreen);
    m_openSettings = plainButton(QStringLiteral("Open System Settings"),
                                 QStringLiteral("setupOpenScreenSettingsButton"), screenRow);
    connect(m_openSettings, &QAbstractButton::clicked, this,
            [this] { this->coordinator().openScreenCaptureSettings(); });
    screenRow->layout()->addWidget(m_openSettings);
    auto* screenCard = new PaperCard(14, RevizUvera::paperWhite(), screenRow, this);
    screenCard->setObjectName(QStringLiteral("setupScreenCard"));
    column()->addWidget(screenCard);

    auto* calendar = new QWidget;
    auto* calendarColumn = new QVBoxLayout(calendar);
    calendarColumn->setContentsMargins(0, 0, 0, 0);
    calendarColumn->setSpacing(8);
    calendarColumn->addWidget(new StampLabel(QStringLiteral("Optional (read-only)").toUpper(),
                                             RevizUvera::inkSoft(), 10, calendar));
    calendarColumn->addWidget(calendarRow(QStringLiteral("Calendar"), CalendarEntity::events,
                                          m_calendarStatus, m_requestCalendar, calendar));
    calendarColumn->addWidget(calendarRow(QStringLiteral("Reminders"), CalendarEntity::reminders,
                                          m_remindersStatus, m_requestReminders, calendar));
    auto* calendarCard = new PaperCard(14, RevizUvera::paperWhite(), calendar, this);
    calendarCard->setObjectName(QStringLiteral("setupCalendarCard"));
    column()->addWidget(calendarCard);
    m_unreachableNote = text(QString(), RevizUvera::error(), calloutFont(), this);
    m_unreachableNote->setObjectName(QStringLiteral("setupCalendarUnreachable"));
    m_unreachableNote->hide();
    column()->addWidget(m_unreachableNote);

    column()->addWidget(text(QStringLiteral("You can enable these later \u2014 chat works without them."),
                             RevizUvera::onBackgroundSoft(), captionFont(), this));
    sync();
}

QWidget* SetupPermissionsStep::calendarRow(const QString& text, CalendarEntity entity,
                                           SetupStatusLabel*& status, QPushButton*& button, QWidget* parent) {
    auto* row = hbox(parent, 10);
    status = new SetupStatusLabel(text, bodyFont(), row);
    status->setObjectName(QStringLiteral("setupStatus_") + enumName(entity));
    row->layout()->addWidget(status);
    static_cast<QHBoxLayout*>(row->layout())->addStretch();
    button =
        plainButton(QStringLiteral("Request"), QStringLiteral("setupRequestButton_") + enumName(entity), row);
    connect(button, &QAbstractButton::clicked, this, [this, entity] { requestAccess(entity); });
    row->layout()->addWidget(button);
    // Both states keep the row's height, so the card does not jump when access is granted.
    QSizePolicy keep = button->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    button->setSizePolicy(keep);
    return row;
}

void SetupPermissionsStep::sync() {
    const bool screen = coordinator().screenCaptureGranted();
    m_screenStatus->setState(screen, screen ? QStringLiteral("Enabled") : QStringLiteral("Not enabled yet"));
    m_enableScreen->setHidden(screen);
    m_openSettings->setHidden(!coordinator().canOpenScreenCaptureSettings());

    const bool calendar = coordinator().calendarPermission() == PermissionState::granted;
    m_calendarStatus->setState(calendar);
    m_requestCalendar->setHidden(calendar);
    const bool reminders = coordinator().remindersPermission() == PermissionState::granted;
    m_remindersStatus->setState(reminders);
    m_requestReminders->setHidden(reminders);
    // A kind granted since (the store came back) needs no word on why it was not.
    if (calendar)
        m_unreachable.remove(CalendarEntity::events);
    if (reminders)
        m_unreachable.remove(CalendarEntity::reminders);
    showUnreachable();
}

void SetupPermissionsStep::requestAccess(CalendarEntity entity) {
    QCoro::connect(runAccessRequest(QPointer<SetupCoordinator>(&coordinator()), entity), this,
                   [this, entity](const CalendarAccessAnswer& answer) { showAnswer(entity, answer); });
}

void SetupPermissionsStep::showAnswer(CalendarEntity entity, const CalendarAccessAnswer& answer) {
    if (answer.unreachable)
        m_unreachable.insert(entity, *answer.unreachable);
    else
        m_unreachable.remove(entity);
    sync();
}

void SetupPermissionsStep::showUnreachable() {
    QStringList lines;
    for (auto it = m_unreachable.cbegin(); it != m_unreachable.cend(); ++it) {
        QString line =
            (it.key() == CalendarEntity::events ? QStringLiteral("Calendar") : QStringLiteral("Reminders")) +
            QStringLiteral(" access was not granted: the calendar service could not be reached");
        line += it.value().isEmpty() ? QStringLiteral(".")
                                     : QStringLiteral(" (") + it.value() + QStringLiteral(").");
        lines << line;
    }
    m_unreachableNote->setText(lines.join(u'\n'));
    m_unreachableNote->setVisible(!lines.isEmpty());
}

void SetupPermissionsStep::requestScreenCapture() {
    QCoro::connect(runScreenCaptureRequest(QPointer<SetupCoordinator>(&coordinator())), this, [] {});
}

} // namespace wobblefen
