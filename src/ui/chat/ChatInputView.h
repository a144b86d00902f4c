#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace wobblefen {

class ChatService;
class ChatTextEditor;
class VovCoordinator;

// The row under the transcript where the user writes: a paper field with a placeholder, a focus
// border and a return hint, and while a reply streams a stop button beside it. Return sends the
// trimmed text through the chat service; there is no send button.
class ChatInputView final : public QWidget {
    Q_OBJECT
public:
    ChatInputView(VovCoordinator& coordinator, qint64 focusTrigger, QWidget* parent = nullptr);

    const QString& input() const { return m_input; }
    qreal contentHeight() const { return m_contentHeight; }
    bool fieldHasFocus() const { return m_hasFocus; }
    // Whether a reported height replaces the present one: changes of half a pixel or less do not.
    static bool heightChangeMatters(qreal present, qreal reported);
    // Every new value puts the caret into the field.
    void setFocusTrigger(qint64 trigger);

    ChatTextEditor* editor() const { return m_editor; }
    QWidget* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void send();
    // Puts back the text of a request that failed before the chat stored it.
    void takeBack(const QString& text);
    void setInput(const QString& text);
    void setContentHeight(qreal height);
    void setHasFocus(bool focus);
    void updateStreaming();

    QPointer<ChatService> m_chat;
    QString m_input;
    // What this field sent last, until the chat stores it or it comes back.
    QString m_sent;
    qreal m_contentHeight = 76;
    bool m_hasFocus = false;

    QWidget* m_field = nullptr;
    ChatTextEditor* m_editor = nullptr;
    QLabel* m_placeholder = nullptr;
    QLabel* m_returnHint = nullptr;
    QWidget* m_stop = nullptr;
};

} // namespace wobblefen
