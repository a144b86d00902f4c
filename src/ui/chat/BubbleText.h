#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QTextEdit>

#include <functional>
#include <optional>
#include <utility>

class QTimer;

namespace wobblefen {

// The bubble's text: as wide as its longest line when there is room, wrapping when there is not,
// at a word boundary where one fits and anywhere inside a word too long for the line (a link, a
// token), so that none of it is cut off. It can be selected and copied exactly as stored.
//
// A reply may run to millions of characters, in any shape, and a streamed one grows by a few
// characters many times a second. Laying a paragraph out costs more than its length (for one long
// word, about the square of it), and a change anywhere in a paragraph lays all of it out again. So
// the documents hold the text in display blocks of at most about kBlockCharacters: a longer
// paragraph is broken after a space near that length (between two graphemes of a word where there
// is none), which only ends a line early there, and each of its blocks keeps the paragraph's
// direction; a copy maps the selection back to the stored text, without those breaks. Text added
// at the end is appended, so only the last block is laid out again, and the cursor's blink
// restyles only the last block. A large change is laid out a slice at a time between events, so
// the window keeps answering while a long text fills in.
//
// The unwrapped document holds the whole text and gives the natural width; the shown one is laid
// out at the widget's width. A long text given a new width (the panel growing as it opens, or
// dragged wider) is put into the shown document again a slice at a time rather than laid out anew
// at once, and its height at a width it is not laid out at is estimated from the lengths of its
// unwrapped lines. A text is long by its whole length, not by what of it is in yet, and its sizes
// are read from what is laid out so far: no size asked lays out more than a slice did. The sizes
// the layouts ask for are kept per width until the text changes.
//
// Its jobs are split by file: the shown text and its sizes (BubbleText.cpp), the display blocks
// (BubbleTextBlocks.cpp), their direction (BubbleTextDirection.cpp), the selection, copy and drag
// (BubbleTextSelection.cpp), and the turns the bubbles take between events (BubbleTextTurns.cpp).
class BubbleText final : public QTextEdit {
public:
    // The typing cursor: a space and a left half block.
    static const QString& typingCursor();

    // Called when a slice laid out between events added text.
    std::function<void()> onGrown;

    explicit BubbleText(QWidget* parent);

    // Lays out more of the text, for about `budgetMs`, in its turn between events.
    void takeTurn(qint64 budgetMs);
    // Shows `text` literally, followed, when a colour is given, by the typing cursor in it.
    void showText(const QString& text, std::optional<QColor> cursorColour);
    // Colours the typing cursor; a hidden one keeps its place. Only its display block is laid out
    // again.
    void setCursorColour(const QColor& colour);

    // Whether all of the text is in the documents (a long one fills in a slice at a time).
    bool showsWholeText() const { return m_laid == m_text.size() && !m_shownBlocks; }
    // Whether its turns wait for its window to show again: a closed panel lays out nothing.
    bool isPaused() const {
        return window()->isHidden() && window()->testAttribute(Qt::WA_WState_ExplicitShowHide);
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // What is copied, dragged or taken as the selection is the stored text of the selection,
    // without the display blocks' breaks or the typing cursor, and with the text not shown yet
    // that the selection runs into.
    QMimeData* createMimeDataFromSelection() const override;
    // Select all and copy take the whole message, also while the shown document lacks some of it
    // (Qt's own copy does nothing while nothing of a selection is shown).
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The bubbles with text still to lay out take turns, and one pass of the event loop gives them
    // about kPassMs together: however many long texts a transcript holds (each filling in, or each
    // put in again at a new width), the window, and a request to quit, are served between passes.
    class LayoutTurns {
    public:
        static constexpr qint64 kPassMs = 8;

        // `text` takes a turn in a coming pass, once however often it asks.
        static void request(BubbleText* text);

    private:
        static void pass();
        static QList<QPointer<BubbleText>>& waiting();
        static QTimer& timer();
    };

    static constexpr int kKeptWidths = 8;
    // The longest display block: a paragraph's layout grows faster than its length, a block's is
    // small and bounded.
    static constexpr qsizetype kBlockCharacters = 4096;
    // How far back from that length a break after a space is looked for.
    static constexpr qsizetype kBreakLookBack = 256;
    // Text is put into the documents this much at a time, and laid out for about this long before
    // the events waiting are served.
    static constexpr qsizetype kBatchCharacters = 4096;
    static constexpr qint64 kSliceMs = 6;
    // Past this length a text is too long to lay out whole in one go: it is measured by estimate
    // and laid out anew a slice at a time.
    static constexpr int kLongCharacters = 4 * kBatchCharacters;

    // ---- display blocks (BubbleTextBlocks.cpp) ----
    static bool isBreak(QChar c);
    qsizetype textEnd() const;
    qsizetype commonPrefix(const QString& text) const;
    qsizetype softBreak(qsizetype start) const;
    void insertShown(int position, const QString& shown);
    void removeShown(int from, int to);
    void cutShown(int blocks);
    void refillBatch();
    void setCursorRun(bool withCursor);
    void dropFrom(qsizetype from);
    bool layOutSlice(qint64 budgetMs = kSliceMs);

    // ---- direction (BubbleTextDirection.cpp) ----
    std::optional<Qt::LayoutDirection> firstStrong(qsizetype from, qsizetype to) const;
    QTextBlockFormat displayFormat(int k) const;

    // ---- selection (BubbleTextSelection.cpp) ----
    // Whether the shown document lacks some of the text: it is being filled in or filled again.
    bool lacksText() const { return m_laid < m_text.size() || m_shownBlocks; }
    // Where the text shown so far ends in the shown document.
    int shownTextEnd() const { return m_shownBlocks ? document()->characterCount() - 1 : int(textEnd()); }
    std::pair<qsizetype, qsizetype> storedSelection() const;
    int shownPosition(qsizetype stored) const;
    bool heldIsShown() const;
    bool keepHeldIfChosen();
    void applyHeld();
    qsizetype storedPosition(int position) const;

    // ---- sizes (BubbleText.cpp) ----
    qreal estimatedHeight(int first, int width) const;
    int naturalWidth() const;
    void forgetSizes();

    // A selection of the stored text, kept while the shown document lacks some of what it covers
    // (select all before the text was in, or a selection the shown document was emptied under by
    // a new width), and how it was last shown.
    struct Held {
        qsizetype anchor = 0;
        qsizetype position = 0;
        int shownAnchor = -1;
        int shownPosition = -1;
    };
    std::optional<Held> m_held;
    // The text to show, and how much of it is in the documents.
    QString m_text;
    qsizetype m_laid = 0;
    // Where each display block begins in the text.
    QList<qsizetype> m_blockStarts{0};
    bool m_withCursor = false;
    std::optional<QColor> m_cursorColour;
    std::optional<QColor> m_wantedCursorColour;
    // The display text unwrapped, for its natural width and its height where nothing wraps, and
    // from which the shown document is filled again.
    mutable QTextDocument m_unwrapped;
    // While the shown document is being filled again: how many display blocks it holds.
    std::optional<int> m_shownBlocks;
    // A text short enough to lay out whole at a width asked before the text is shown that wide;
    // filled again only when such a width is asked after a change.
    mutable QTextDocument m_wrapped;
    mutable bool m_wrappedStale = true;
    mutable std::optional<int> m_natural;
    mutable QHash<int, int> m_heights;
};

} // namespace wobblefen
