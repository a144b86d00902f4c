#pragma once

#include "meetings/MeetingRecord.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace wobblefen {

class ChatInputView;
class ChatOverlayModel;
class ChatPanelSource;
class ChatService;
class ChatView;
class MeetingNotesButton;
class MeetingNotesStatusStrip;
class MonotonicClock;
class RurezDockHostView;
class VovCoordinator;

// The whole content of the chat panel: the header (our own close and minimise buttons in its
// leading space, the title, the meeting-notes button and the settings button), the meeting-notes
// status strip and, while the panel is expanded, the transcript and the input row with the docked
// mascot's place in its bottom-left corner. It hands the user's accent to everything inside it,
// tells the window when the collapsed flag changes, makes the docked mascot hop when the number of
// messages changes, and shows a finished meeting's notes over itself. Tab in the field goes on to
// the banners' and cards' buttons, top to bottom, and Shift+Tab comes back.
class ChatOverlayView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderLeading = 76;
    static constexpr int kInputLeading = 156;
    static constexpr int kInputMinHeight = 128;
    static constexpr QPoint kHostInset{10, 4}; // from the input row's bottom-left corner, 4 below it

    // The coordinator, the source, the model and the clock must outlive the view.
    ChatOverlayView(VovCoordinator& coordinator, ChatPanelSource& source, ChatOverlayModel& model,
                    const MonotonicClock& clock, QWidget* parent = nullptr);
    ~ChatOverlayView() override;

    // Told the new collapsed flag after each change.
    std::function<void(bool)> onCollapseChange;
    std::function<void()> onOpenSettings;
    // A click on the docked mascot.
    std::function<void()> onPetRurez;
    // The header's own window buttons.
    std::function<void()> onCloseRequested;
    std::function<void()> onMinimizeRequested;
    // Builds the notes sheet of a finished meeting; the sheet closes itself with close(). Without
    // it no sheet is shown.
    std::function<QWidget*(const MeetingRecord&)> makeNotesSheet;

    QWidget* header() const { return m_header; }
    MeetingNotesButton* meetingNotesButton() const { return m_meetingButton; }
    MeetingNotesStatusStrip* statusStrip() const { return m_strip; }
    // Null while collapsed.
    ChatView* chatView() const { return m_chatView; }
    ChatInputView* inputView() const { return m_input; }
    QWidget* inputRow() const { return m_inputRow; }
    RurezDockHostView* dockHost() const { return m_host; }
    QWidget* notesSheet() const { return m_sheet; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAccent();
    void syncCollapsed();
    void buildBody();
    void dropBody();
    void rebuildTranscript();
    void messagesChanged();
    void syncNotesSheet();
    void placeHost();
    void placeSheet();
    void followChatViewFocus();
    void orderFocusChain();

    QPointer<VovCoordinator> m_coordinator;
    QPointer<ChatPanelSource> m_source;
    QPointer<ChatOverlayModel> m_model;
    QPointer<ChatService> m_chat;
    const MonotonicClock& m_clock;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    MeetingNotesButton* m_meetingButton = nullptr;
    MeetingNotesStatusStrip* m_strip = nullptr;
    // Everything under the strip: dividers, transcript and input row; absent while collapsed.
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    ChatView* m_chatView = nullptr;
    QWidget* m_inputRow = nullptr;
    ChatInputView* m_input = nullptr;
    RurezDockHostView* m_host = nullptr;
    QWidget* m_sheetScrim = nullptr;
    QPointer<QWidget> m_sheet;
    bool m_collapsed = false;
    qsizetype m_messageCount = 0;
};

} // namespace wobblefen
