#include "ui/chat/MeetingNotesControls.h"

#include "core/Error.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wobblefen {

using namespace Qt::StringLiterals;
using Operation = ChatOverlayModel::MeetingOperation;

namespace {

constexpr int kControlSymbolSize = 14;

QFont captionFont(QFont::Weight weight = QFont::Normal) {
    return DormFonts::system(11, weight);
}

QFont elapsedFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    return font;
}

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

// A small turning arc; it turns only while shown.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName(u"meetingNotesSpinner"_s);
        setFixedSize(14, 14);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), this);
        painter.setPen(QPen(withOpacity(colour, 0.25), 2));
        const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.drawEllipse(ring);
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

bool isRecording(const PanelNotesProgress& progress) {
    return progress.state == PanelNotesProgress::State::recording;
}

bool isProcessing(const PanelNotesProgress& progress) {
    return progress.state == PanelNotesProgress::State::processing;
}

// Awaits an operation the model has begun, then ends it; its outcome shows through the published
// progress.
QCoro::Task<void> finish(QPointer<ChatOverlayModel> model, Operation operation, QCoro::Task<void> work) {
    try {
        co_await work;
    } catch (...) {
    }
    if (model)
        model->endMeetingOperation(operation);
}

} // namespace

// ---- operations ----

namespace MeetingNotesOperations {

QString failureText(const MeetingStartFailure& failure) {
    switch (failure.kind) {
    case MeetingStartFailure::Kind::windowNotFound:
        return failure.target == CaptureTarget::zoomMeeting
                   ? u"Zoom meeting window not found"_s
                   : u"No browser window found \u2014 open the video in its own window"_s;
    case MeetingStartFailure::Kind::permissionDenied:
        return u"Screen Recording permission is not granted. Enable it in System Settings > Privacy & "
               u"Security > Screen Recording."_s;
    case MeetingStartFailure::Kind::streamFailed:
    case MeetingStartFailure::Kind::other:
        return failure.message;
    }
    return failure.message;
}

bool failureNeedsPermission(const MeetingStartFailure& failure) {
    return failure.kind == MeetingStartFailure::Kind::permissionDenied;
}

CaptureTarget usableTarget(CaptureTarget current, const ChatPanelSource::Availability& availability) {
    if (availability.value(current, true))
        return current;
    if (availability.value(CaptureTarget::zoomMeeting, true))
        return CaptureTarget::zoomMeeting;
    if (availability.value(CaptureTarget::youtubeTab, false))
        return CaptureTarget::youtubeTab;
    return current;
}

QCoro::Task<void> start(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model) {
    if (!source || !model || !model->beginMeetingOperation(Operation::start))
        co_return;
    const CaptureTarget target = model->meetingTarget();
    std::optional<MeetingStartFailure> failure;
    try {
        failure = co_await source->startMeetingNotes(target);
    } catch (const std::exception&) {
        failure = MeetingStartFailure{MeetingStartFailure::Kind::other, target,
                                      describeException(std::current_exception())};
    }
    if (!model)
        co_return;
    model->endMeetingOperation(Operation::start);
    if (failure)
        model->showMeetingError(failureText(*failure), failureNeedsPermission(*failure));
}

QCoro::Task<void> stop(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model, bool discard) {
    if (!source || !model || !model->beginMeetingOperation(Operation::stop))
        co_return;
    co_await finish(model, Operation::stop, source->stopMeetingNotes(discard));
}

QCoro::Task<void> resume(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model) {
    if (!source || !model || !model->beginMeetingOperation(Operation::resume))
        co_return;
    co_await finish(model, Operation::resume, source->resumeMeetingNotes());
}

} // namespace MeetingNotesOperations

// ---- the button ----

MeetingNotesButton::MeetingNotesButton(ChatPanelSource& source, ChatOverlayModel& model, QWidget* parent)
    : QAbstractButton(parent), m_source(&source), m_model(&model) {
    setObjectName(u"meetingNotesButton"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_popover = new MeetingStartPopover(source, model, this);
    connect(this, &QAbstractButton::clicked, this, &MeetingNotesButton::press);
    connect(&source, &ChatPanelSource::notesProgressChanged, this, &MeetingNotesButton::syncProgress);
    connect(&source, &ChatPanelSource::meetingNotesUnavailableChanged, this,
            &MeetingNotesButton::syncProgress);
    connect(&model, &ChatOverlayModel::showMeetingStartConfirmChanged, this,
            &MeetingNotesButton::syncStartConfirm);
    connect(&model, &ChatOverlayModel::showMeetingFinishConfirmChanged, this,
            &MeetingNotesButton::syncFinishConfirm);
    syncProgress();
}

MeetingNotesButton::~MeetingNotesButton() {
    delete m_finishDialog.data();
}

bool MeetingNotesButton::isRecording() const {
    return m_source && wobblefen::isRecording(m_source->notesProgress());
}

QString MeetingNotesButton::symbolName() const {
    if (!m_source)
        return u"video"_s;
    const PanelNotesProgress progress = m_source->notesProgress();
    if (!wobblefen::isRecording(progress))
        return u"video"_s;
    return progress.isPaused ? u"pause.circle"_s : u"record.circle"_s;
}

QString MeetingNotesButton::elapsedText() const {
    if (!isRecording())
        return {};
    return meetingClockText(m_source->notesProgress().elapsedSeconds);
}

QSize MeetingNotesButton::sizeHint() const {
    int width = kControlSymbolSize + 6;
    const QString elapsed = elapsedText();
    if (!elapsed.isEmpty())
        width += 4 + QFontMetrics(elapsedFont()).horizontalAdvance(elapsed);
    return {width, 16};
}

void MeetingNotesButton::syncProgress() {
    if (!m_source)
        return;
    const PanelNotesProgress progress = m_source->notesProgress();
    setEnabled(!isProcessing(progress));
    if (wobblefen::isRecording(progress)) {
        const QString elapsed = meetingClockText(progress.elapsedSeconds);
        setToolTip(u"Finish meeting notes"_s);
        setAccessibleName((progress.isPaused ? u"Paused, "_s : u"Recording, "_s) + elapsed +
                          u". Finish meeting notes"_s);
        setAccessibleDescription(QString());
    } else {
        // Without a notes backend the tip says so before anyone presses.
        const std::optional<QString> unavailable = m_source->meetingNotesUnavailable();
        setToolTip(unavailable.value_or(u"Take meeting notes (Zoom or browser video)"_s));
        setAccessibleName(u"Take meeting notes"_s);
        setAccessibleDescription(unavailable.value_or(QString()));
    }
    updateGeometry();
    update();
}

void MeetingNotesButton::press() {
    if (!m_model || !m_source || isProcessing(m_source->notesProgress()))
        return;
    if (isRecording()) {
        m_model->setShowMeetingFinishConfirm(true);
        return;
    }
    // No question whose Start could only fail: said at once, and nothing is recorded.
    if (const std::optional<QString> unavailable = m_source->meetingNotesUnavailable()) {
        m_model->showMeetingError(*unavailable, false);
        return;
    }
    m_model->setShowMeetingStartConfirm(true);
}

void MeetingNotesButton::syncStartConfirm() {
    if (!m_model)
        return;
    if (m_model->showMeetingStartConfirm()) {
        if (!m_popover->isVisible())
            m_popover->present();
    } else if (m_popover->isVisible()) {
        m_popover->hide();
    }
}

void MeetingNotesButton::syncFinishConfirm() {
    if (!m_model)
        return;
    if (!m_model->showMeetingFinishConfirm()) {
        if (m_finishDialog)
            m_finishDialog->close();
        return;
    }
    if (m_finishDialog)
        return;
    auto* dialog = new QMessageBox(window());
    m_finishDialog = dialog;
    dialog->setObjectName(u"meetingFinishDialog"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ThemeEnvironment::followPresenter(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(u"Finish notes?"_s);
    dialog->setText(u"Finish notes?"_s);
    dialog->setIcon(QMessageBox::NoIcon);
    QPushButton* finish = dialog->addButton(u"Finish now"_s, QMessageBox::AcceptRole);
    finish->setObjectName(u"meetingFinishNowButton"_s);
    QPushButton* discard = dialog->addButton(u"Discard recording"_s, QMessageBox::DestructiveRole);
    discard->setObjectName(u"meetingDiscardButton"_s);
    QPushButton* keep = dialog->addButton(u"Continue recording"_s, QMessageBox::RejectRole);
    keep->setObjectName(u"meetingContinueButton"_s);
    dialog->setDefaultButton(finish);
    dialog->setEscapeButton(keep);
    QPointer<ChatPanelSource> source = m_source;
    QPointer<ChatOverlayModel> model = m_model;
    connect(dialog, &QMessageBox::buttonClicked, this, [source, model, finish, discard](QAbstractButton* b) {
        if (b == finish)
            MeetingNotesOperations::stop(source, model, false);
        else if (b == discard)
            MeetingNotesOperations::stop(source, model, true);
    });
    connect(dialog, &QDialog::finished, this, [model] {
        if (model)
            model->setShowMeetingFinishConfirm(false);
    });
    dialog->open();
}

void MeetingNotesButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    DynamicColor colour = RevizUvera::onBackground();
    const QString symbol = symbolName();
    if (symbol == u"record.circle")
        colour = RevizUvera::error();
    else if (symbol == u"pause.circle")
        colour = RevizUvera::warning();
    QColor resolved = ThemeEnvironment::resolve(colour, this);
    if (!isEnabled())
        resolved = withOpacity(resolved, 0.4);
    else if (isDown())
        resolved = withOpacity(resolved, 0.6);
    const QPixmap icon =
        SymbolIcons::tinted(symbol, {kControlSymbolSize, kControlSymbolSize}, resolved, devicePixelRatioF());
    const int top = (height() - kControlSymbolSize) / 2;
    painter.drawPixmap(3, top, icon);
    const QString elapsed = elapsedText();
    if (!elapsed.isEmpty()) {
        painter.setFont(elapsedFont());
        painter.setPen(resolved);
        painter.drawText(QRect(3 + kControlSymbolSize + 4, 0, width(), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, elapsed);
    }
    if (hasFocus()) {
        painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

// ---- the start confirmation ----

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

// ---- the status strip ----

MeetingNotesStatusStrip::MeetingNotesStatusStrip(ChatPanelSource& source, ChatOverlayModel& model,
                                                 QWidget* parent)
    : QWidget(parent), m_source(&source), m_model(&model) {
    setObjectName(u"meetingNotesStatusStrip"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(12, 0, 12, 6);
    m_layout->setSpacing(0);
    connect(&source, &ChatPanelSource::notesProgressChanged, this, &MeetingNotesStatusStrip::rebuild);
    connect(&model, &ChatOverlayModel::meetingErrorChanged, this, &MeetingNotesStatusStrip::rebuild);
    connect(&model, &ChatOverlayModel::meetingErrorNeedsPermissionChanged, this,
            &MeetingNotesStatusStrip::rebuild);
    hide();
    rebuild();
}

QString MeetingNotesStatusStrip::pauseText(std::optional<PanelNotesProgress::PauseReason> reason) {
    if (reason == PanelNotesProgress::PauseReason::contentIdle)
        return u"Paused \u2014 the content seems to have stopped. Recording resumes when audio does."_s;
    if (reason == PanelNotesProgress::PauseReason::windowClosed)
        return u"Paused \u2014 the captured window closed. Finish to save your notes."_s;
    return u"Paused"_s;
}

void MeetingNotesStatusStrip::rebuild() {
    if (!m_source || !m_model)
        return;
    const PanelNotesProgress progress = m_source->notesProgress();
    Entry entry = Entry::none;
    QString text;
    if (const std::optional<QString>& error = m_model->meetingError()) {
        entry = Entry::error;
        text = *error;
    } else if (progress.isPaused) {
        entry = Entry::paused;
        text = pauseText(progress.pauseReason);
    } else if (progress.isTabMismatched) {
        entry = Entry::tabMismatched;
        text = u"Captured tab no longer frontmost in its window"_s;
    } else if (progress.isStalled) {
        entry = Entry::stalled;
        text = u"Capture stalled \u2014 un-minimize the window"_s;
    } else if (isProcessing(progress)) {
        entry = Entry::processing;
        text = u"Summarizing %1/%2\u2026"_s.arg(progress.chunk).arg(progress.chunkCount);
    }
    const bool resumable =
        entry == Entry::paused && progress.pauseReason != PanelNotesProgress::PauseReason::windowClosed;
    if (entry == m_entry && text == m_text && resumable == m_resumable)
        return;
    m_resumable = resumable;
    m_entry = entry;
    m_text = text;
    if (m_content) {
        // Deferred: this may run inside a click on the strip's own button.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
        m_content = nullptr;
    }
    switch (entry) {
    case Entry::none:
        break;
    case Entry::error:
        // Screen capture needs no permission here, so the banner never offers its settings.
        m_content = new RurezBanner(RurezBanner::Role::Error, text, nullptr, this);
        m_content->setObjectName(u"meetingErrorBanner"_s);
        break;
    case Entry::paused: {
        QWidget* actions = nullptr;
        if (resumable) {
            QToolButton* resume = RurezBanner::actionButton(u"Resume"_s, u"meetingResumeButton"_s);
            QPointer<ChatPanelSource> source = m_source;
            QPointer<ChatOverlayModel> model = m_model;
            connect(resume, &QToolButton::clicked, this,
                    [source, model] { MeetingNotesOperations::resume(source, model); });
            actions = resume;
        }
        m_content = new RurezBanner(RurezBanner::Role::Warning, text, actions, this);
        m_content->setObjectName(u"meetingPauseBanner"_s);
        break;
    }
    case Entry::tabMismatched:
    case Entry::stalled:
        m_content = new RurezBanner(RurezBanner::Role::Warning, text, nullptr, this);
        m_content->setObjectName(u"meetingCaptureWarning"_s);
        break;
    case Entry::processing: {
        m_content = new QWidget(this);
        m_content->setObjectName(u"meetingProcessingRow"_s);
        auto* row = new QHBoxLayout(m_content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new Spinner(m_content));
        row->addWidget(new KitLabel(text, RevizUvera::onBackgroundSoft(), captionFont(), m_content));
        row->addStretch();
        break;
    }
    }
    if (m_content)
        m_layout->addWidget(m_content);
    setVisible(m_content != nullptr);
}

} // namespace wobblefen
