// The header's meeting-notes button and the finish dialog it opens.
#include "ui/chat/MeetingNotesControls.h"

#include "core/Error.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MeetingNotesParts.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace wobblefen {

using namespace Qt::StringLiterals;
using MeetingNotesParts::isProcessing;

namespace {

constexpr int kControlSymbolSize = 14;

QFont elapsedFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    return font;
}

} // namespace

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
    return m_source && MeetingNotesParts::isRecording(m_source->notesProgress());
}

QString MeetingNotesButton::symbolName() const {
    if (!m_source)
        return u"video"_s;
    const PanelNotesProgress progress = m_source->notesProgress();
    if (!MeetingNotesParts::isRecording(progress))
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
    if (MeetingNotesParts::isRecording(progress)) {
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

} // namespace wobblefen
