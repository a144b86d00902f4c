#pragma once

#include <QScrollArea>

class QPropertyAnimation;

namespace wobblefen {

class ChatTranscript;

// The chat transcript's scrolling: it follows the transcript's end (a reply streaming in, a long
// text filling in, a message sent) while the reader is there, leaves a reader who scrolled away
// where they are until they come back, keeps the end in sight when it gets shorter (a card appeared
// above it) with the end in sight, and jumps to the end a moment after it is first shown. The
// keyboard reaches it as one stop, where the arrows and page keys scroll it, and it shows a ring
// while the keyboard is there.
class ChatTranscriptScroll final : public QScrollArea {
public:
    // How long after it is first shown the transcript jumps to its end, unless the reader has moved
    // it by then.
    static constexpr int kFirstScrollDelayMs = 500;
    static constexpr int kScrollAnimationMs = 150;

    explicit ChatTranscriptScroll(QWidget* parent);

    // The transcript it scrolls, made with the viewport as its parent: its bubbles take their colours
    // from where they are when they are made.
    void setTranscript(ChatTranscript* transcript);
    ChatTranscript* transcript() const { return m_transcript; }
    // Scrolls to the end while the reader follows it, animated unless motion is reduced.
    void followEnd();
    // The reader is brought back to the end from wherever they are (they sent a message).
    void follow() { m_following = true; }
    void scrollToEnd(bool animated);
    // Times it scrolled to its end (each jump or animation counts once).
    int scrollsToEnd() const { return m_scrollsToEnd; }
    // Whether the first showing's jump to the end is still to come (or to be left out, the reader
    // having moved).
    bool firstScrollPending() const { return m_firstScrollPending; }

protected:
    void showEvent(QShowEvent* event) override;
    // Called for the viewport's resizes too, before the scroll bar takes the new range.
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void shrunk(bool endWasInSight, int oldMaximum);

    ChatTranscript* m_transcript = nullptr;
    QWidget* m_ring = nullptr;
    QPropertyAnimation* m_animation = nullptr;
    bool m_shownOnce = false;
    bool m_firstScrollPending = true;
    // Set once the reader has moved the transcript themselves: it rests where they put it.
    bool m_readerMoved = false;
    // Whether the transcript keeps to its end: it does until the reader scrolls away from it, and
    // again once they come back.
    bool m_following = true;
    // Set while it moves to the end itself.
    bool m_keepingEnd = false;
    int m_scrollsToEnd = 0;
};

} // namespace wobblefen
