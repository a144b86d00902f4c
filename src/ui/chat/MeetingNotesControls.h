#pragma once

#include "ui/chat/ChatPanelSource.h"

#include <QAbstractButton>
#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace wobblefen {

class ChatOverlayModel;

// The meeting-notes operations the controls start. Each runs in its own task, at most once at a
// time per operation (the panel model keeps the flags), and reports a failed start through the
// model's error banner.
namespace MeetingNotesOperations {

// The banner text for a failed start, and whether it calls for the screen-recording settings.
QString failureText(const MeetingStartFailure& failure);
bool failureNeedsPermission(const MeetingStartFailure& failure);
// The source to switch to after an availability check: away from one marked unavailable, to Zoom
// unless it is marked unavailable too, else to the browser when it is marked available.
CaptureTarget usableTarget(CaptureTarget current, const ChatPanelSource::Availability& availability);

QCoro::Task<void> start(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model);
QCoro::Task<void> stop(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model, bool discard);
QCoro::Task<void> resume(QPointer<ChatPanelSource> source, QPointer<ChatOverlayModel> model);

} // namespace MeetingNotesOperations

class MeetingStartPopover;

// The header's meeting-notes button: "video" when idle, "record.circle" and the recorded time while
// recording, "pause.circle" while paused, disabled while the notes are summarised. It opens the
// start confirmation (a popover under it) or the "Finish notes?" dialog, following the model's
// two confirmation flags.
class MeetingNotesButton final : public QAbstractButton {
    Q_OBJECT
public:
    MeetingNotesButton(ChatPanelSource& source, ChatOverlayModel& model, QWidget* parent = nullptr);
    ~MeetingNotesButton() override;

    // What the button shows for the published progress.
    QString symbolName() const;
    QString elapsedText() const; // empty unless recording
    bool isRecording() const;

    MeetingStartPopover* startPopover() const { return m_popover; }
    QMessageBox* finishDialog() const { return m_finishDialog; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void press();
    void syncProgress();
    void syncStartConfirm();
    void syncFinishConfirm();

    QPointer<ChatPanelSource> m_source;
    QPointer<ChatOverlayModel> m_model;
    MeetingStartPopover* m_popover = nullptr;
    QPointer<QMessageBox> m_finishDialog;
};

// The start confirmation: the source chips, the question, the notices and Cancel / Start. Each
// showing checks which sources have a window and may switch the source.
class MeetingStartPopover final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    MeetingStartPopover(ChatPanelSource& source, ChatOverlayModel& model, QWidget* anchor);

    // Shows it under the anchor and starts the availability check.
    void present();
    QAbstractButton* chip(CaptureTarget target) const;
    QLabel* question() const { return m_question; }
    QLabel* tabNotice() const { return m_tabNotice; }
    // Raised by every showing; a check that finds it changed drops its answer.
    int generation() const { return m_generation; }

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> checkAvailability(QPointer<MeetingStartPopover> self, int generation);
    void sync();

    QPointer<ChatPanelSource> m_source;
    QPointer<ChatOverlayModel> m_model;
    QPointer<QWidget> m_anchor;
    QList<QAbstractButton*> m_chips;
    QLabel* m_question = nullptr;
    QLabel* m_tabNotice = nullptr;
    int m_generation = 0;
};

// The strip under the header: the meeting error, the pause (with "Resume" unless the window
// closed), a capture warning or the summarising progress, whichever comes first; hidden when none
// applies.
class MeetingNotesStatusStrip final : public QWidget {
    Q_OBJECT
public:
    enum class Entry { none, error, paused, tabMismatched, stalled, processing };

    MeetingNotesStatusStrip(ChatPanelSource& source, ChatOverlayModel& model, QWidget* parent = nullptr);

    Entry entry() const { return m_entry; }
    // The text shown, empty for none.
    QString text() const { return m_text; }

    static QString pauseText(std::optional<PanelNotesProgress::PauseReason> reason);

private:
    void rebuild();

    QPointer<ChatPanelSource> m_source;
    QPointer<ChatOverlayModel> m_model;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    Entry m_entry = Entry::none;
    QString m_text;
    bool m_resumable = false;
};

} // namespace wobblefen
