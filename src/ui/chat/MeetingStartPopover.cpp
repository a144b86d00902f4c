// The start confirmation of meeting notes: its source chips and its hand-drawn buttons.
#include "ui/chat/MeetingNotesControls.h"

#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MeetingNotesParts.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace wobblefen {

using namespace Qt::StringLiterals;
using MeetingNotesParts::captionFont;

namespace {

QString targetTitle(CaptureTarget target) {
    return target == CaptureTarget::zoomMeeting ? u"Zoom"_s : u"Browser"_s;
}

// A button drawn by hand: its text centred in the button's font, with room around it for the tag
// its subclass paints.
class TagButton : public QAbstractButton {
public:
    TagButton(const QString& text, const QFont& font, QSize padding, QWidget* parent)
        : QAbstractButton(parent), m_padding(padding) {
        setText(text);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + m_padding.width(), metrics.height() + m_padding.height()};
    }

protected:
    void drawText(QPainter& painter, const QColor& colour) {
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QSize m_padding;
};

// A source chip: the target's title on a rounded tag, tinted with the accent when chosen.
class SourceChip final : public TagButton {
public:
    SourceChip(CaptureTarget target, QWidget* parent)
        : TagButton(targetTitle(target), captionFont(QFont::Medium), {20, 8}, parent), target(target) {
        setObjectName(target == CaptureTarget::zoomMeeting ? u"meetingSourceZoom"_s
                                                           : u"meetingSourceBrowser"_s);
    }
    const CaptureTarget target;
    bool selected = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.4);
        const QColor accent = ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this);
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, 8, 8);
        if (selected)
            painter.fillPath(shape, withOpacity(accent, 0.18));
        painter.strokePath(shape, QPen(selected ? withOpacity(accent, 0.5)
                                                : ThemeEnvironment::resolve(RevizUvera::hairline(), this),
                                       1));
        drawText(painter, ThemeEnvironment::resolve(RevizUvera::onBackground(), this));
    }
};

// The prominent button of the confirmation: white text on the accent.
class AccentButton final : public TagButton {
public:
    AccentButton(const QString& text, QWidget* parent)
        : TagButton(text, DormFonts::system(13, QFont::Medium), {28, 10}, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, isDown() ? accent.darker(115) : accent);
        if (hasFocus())
            painter.strokePath(shape, QPen(accent.darker(140), 1));
        drawText(painter, RevizUvera::paperWhite());
    }
};

// The plain button of the confirmation: a bordered tag in the window's own colours.
class PlainButton final : public TagButton {
public:
    PlainButton(const QString& text, QWidget* parent)
        : TagButton(text, DormFonts::system(13), {28, 10}, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, ThemeEnvironment::resolve(
                                    isDown() ? RevizUvera::hairline() : RevizUvera::surfaceAlt(), this));
        const QColor border = hasFocus()
                                  ? ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this)
                                  : ThemeEnvironment::resolve(RevizUvera::hairline(), this);
        painter.strokePath(shape, QPen(border, 1));
        drawText(painter, ThemeEnvironment::resolve(RevizUvera::onBackground(), this));
    }
};

} // namespace

MeetingStartPopover::MeetingStartPopover(ChatPanelSource& source, ChatOverlayModel& model, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), m_source(&source), m_model(&model), m_anchor(anchor) {
    setObjectName(u"meetingStartPopover"_s);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* sources = new QHBoxLayout;
    sources->setSpacing(6);
    sources->addWidget(new KitLabel(u"Source:"_s, RevizUvera::onBackgroundSoft(), captionFont(), this));
    for (CaptureTarget target : {CaptureTarget::zoomMeeting, CaptureTarget::youtubeTab}) {
        auto* chip = new SourceChip(target, this);
        connect(chip, &QAbstractButton::clicked, this, [this, target] {
            if (m_model)
                m_model->setMeetingTarget(target);
        });
        m_chips << chip;
        sources->addWidget(chip);
    }
    sources->addStretch();
    column->addLayout(sources);

    m_question =
        new KitLabel(QString(), RevizUvera::onBackground(), DormFonts::system(13, QFont::DemiBold), this);
    m_question->setObjectName(u"meetingStartQuestion"_s);
    m_question->setWordWrap(true);
    column->addWidget(m_question);
    auto* notice = new KitLabel(u"Recording calls may require notifying participants."_s,
                                RevizUvera::onBackgroundSoft(), captionFont(), this);
    notice->setWordWrap(true);
    column->addWidget(notice);
    m_tabNotice = new KitLabel(u"The captured tab must stay frontmost in its window. Audio from other tabs "
                               u"in the same browser will be included."_s,
                               RevizUvera::onBackgroundSoft(), captionFont(), this);
    m_tabNotice->setObjectName(u"meetingTabNotice"_s);
    m_tabNotice->setWordWrap(true);
    column->addWidget(m_tabNotice);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new PlainButton(u"Cancel"_s, this);
    cancel->setObjectName(u"meetingStartCancelButton"_s);
    auto* start = new AccentButton(u"Start"_s, this);
    start->setObjectName(u"meetingStartButton"_s);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(start);
    column->addLayout(buttons);

    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->setShowMeetingStartConfirm(false);
    });
    connect(start, &QAbstractButton::clicked, this, [this] {
        if (!m_model)
            return;
        m_model->setShowMeetingStartConfirm(false);
        MeetingNotesOperations::start(m_source, m_model);
    });
    connect(&model, &ChatOverlayModel::meetingTargetChanged, this, &MeetingStartPopover::sync);
    connect(&source, &ChatPanelSource::meetingTargetAvailabilityChanged, this, &MeetingStartPopover::sync);
    sync();
}

QAbstractButton* MeetingStartPopover::chip(CaptureTarget target) const {
    return m_chips.value(target == CaptureTarget::zoomMeeting ? 0 : 1);
}

void MeetingStartPopover::sync() {
    if (!m_model || !m_source)
        return;
    const CaptureTarget chosen = m_model->meetingTarget();
    const ChatPanelSource::Availability availability = m_source->meetingTargetAvailability();
    for (QAbstractButton* button : std::as_const(m_chips)) {
        auto* chip = static_cast<SourceChip*>(button);
        chip->selected = chip->target == chosen;
        chip->setEnabled(availability.value(chip->target, true));
        chip->update();
    }
    m_question->setText(chosen == CaptureTarget::zoomMeeting
                            ? u"Record this Zoom window and take notes?"_s
                            : u"Record this browser window and take notes?"_s);
    m_tabNotice->setVisible(chosen == CaptureTarget::youtubeTab);
    adjustSize();
}

void MeetingStartPopover::present() {
    ++m_generation;
    sync();
    adjustSize();
    if (m_anchor) {
        QPoint at =
            m_anchor->mapToGlobal(QPoint(m_anchor->width() / 2 - width() / 2, m_anchor->height() + 4));
        if (QScreen* screen = m_anchor->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
        }
        move(at);
    }
    show();
    checkAvailability(QPointer<MeetingStartPopover>(this), m_generation);
}

QCoro::Task<void> MeetingStartPopover::checkAvailability(QPointer<MeetingStartPopover> self, int generation) {
    QPointer<ChatPanelSource> source = self->m_source;
    if (!source)
        co_return;
    ChatPanelSource::Availability availability;
    try {
        availability = co_await source->targetAvailability();
    } catch (...) {
        co_return;
    }
    // Dropped when the popover went away or was shown again meanwhile.
    if (!self || !source || !self->m_model || self->m_generation != generation || !self->isVisible())
        co_return;
    source->setMeetingTargetAvailability(availability);
    self->m_model->setMeetingTarget(
        MeetingNotesOperations::usableTarget(self->m_model->meetingTarget(), availability));
}

void MeetingStartPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    ++m_generation;
    if (m_model)
        m_model->setShowMeetingStartConfirm(false);
}

void MeetingStartPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeEnvironment::resolve(RevizUvera::surface(), this));
    painter.setPen(QPen(ThemeEnvironment::resolve(RevizUvera::hairline(), this), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace wobblefen
