#pragma once

#include "records/ChatMessage.h"

#include <QWidget>

class QTextEdit;
class QTimer;

namespace wobblefen {

class KitLabel;
class SymbolView;

// One chat message as a speech bubble with a caption line (the camera symbol when a screenshot went
// with it, then the time of day). The user's messages sit on the trailing side in blue; every other
// role sits on the leading side on cream paper with a fine border, light in any window. The live
// bubble of a streaming reply ends with a typing cursor that blinks unless motion is reduced.
class MessageBubble final : public QWidget {
    Q_OBJECT
public:
    // Never-filled space on the far side of a bubble.
    static constexpr int kFarSideMinimum = 64;
    // The typing cursor: a space and a left half block.
    static const QString& typingCursor();
    // Whether the blinking cursor shows at this moment (its phase is the wall clock's).
    static bool cursorVisible(qint64 msecsSinceEpoch);

    MessageBubble(const ChatMessage& message, bool isStreaming, QWidget* parent = nullptr);

    const ChatMessage& message() const { return m_message; }
    bool isStreaming() const { return m_isStreaming; }
    bool isUser() const { return m_message.role == ChatMessage::Role::user; }
    // Replaces the message shown, keeping the bubble (the live bubble grows this way).
    void setMessage(const ChatMessage& message);
    // The live bubble becomes the bubble of the stored `message`, keeping its laid-out text.
    void settle(const ChatMessage& message);

    // The bubble itself, without the caption and the far-side space.
    QWidget* bubble() const { return m_bubble; }
    // The message's text (and the typing cursor of the live bubble), selectable.
    QTextEdit* textView() const { return m_text; }
    QWidget* caption() const { return m_caption; }
    // Whether all of the message's text is in the bubble: a long text fills in a slice at a time
    // between events.
    bool showsWholeText() const;

Q_SIGNALS:
    // A slice of a long text filled in after the change that brought it: the bubble grew.
    void grown();

protected:
    bool event(QEvent* event) override;

private:
    void updateText();
    void blink();

    ChatMessage m_message;
    bool m_isStreaming;
    QWidget* m_bubble = nullptr;
    QTextEdit* m_text = nullptr;
    QWidget* m_caption = nullptr;
    SymbolView* m_camera = nullptr;
    KitLabel* m_time = nullptr;
    QTimer* m_blink = nullptr;
};

} // namespace wobblefen
