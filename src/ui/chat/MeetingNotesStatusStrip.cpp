// The strip under the panel's header: the meeting error, the pause, a capture warning or the
// summarising progress.
#include "ui/chat/MeetingNotesControls.h"

#include "core/Error.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MeetingNotesParts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wobblefen {

using namespace Qt::StringLiterals;
using MeetingNotesParts::captionFont;
using MeetingNotesParts::isProcessing;

namespace {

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

} // namespace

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
