#include "ui/chat/MessageBubble.h"

#include "core/FreedMemory.h"
#include "core/Text.h"
#include "ui/kit/BubbleShape.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace wobblefen {

namespace {

constexpr int kBlinkIntervalMs = 500;
constexpr qreal kBorderWidth = 1.5;
constexpr qreal kBorderOpacity = 0.18;

QFont bubbleCaptionFont() {
    return DormFonts::system(11);
}

// The padded text on its fill, clipped to the bubble outline, with the border of the companion's
// bubbles.
class BubbleBody final : public QWidget {
public:
    BubbleBody(bool isUser, QWidget* parent) : QWidget(parent), m_isUser(isUser) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const BubbleShape shape(m_isUser ? BubbleTail::Trailing : BubbleTail::Leading);
        const QRectF bounds = rect();
        painter.fillPath(shape.path(bounds), m_isUser ? RevizUvera::markerBlue() : RevizUvera::paperCream());
        if (!m_isUser) {
            painter.setPen(QPen(withOpacity(RevizUvera::ink(), kBorderOpacity), kBorderWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape.inset(kBorderWidth / 2).path(bounds));
        }
    }

private:
    bool m_isUser;
};

class BubbleText;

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
class BubbleText final : public QTextEdit {
public:
    // Called when a slice laid out between events added text.
    std::function<void()> onGrown;

    explicit BubbleText(QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setUndoRedoEnabled(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document()->setDocumentMargin(0);
        // The bubble's fill shows through.
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        for (QTextDocument* measure : {&m_unwrapped, &m_wrapped}) {
            measure->setUndoRedoEnabled(false);
            measure->setDocumentMargin(0);
            QTextOption option = measure->defaultTextOption();
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            measure->setDefaultTextOption(option);
            measure->setDefaultFont(font());
        }
        // Laid out from the start, the unwrapped text is laid out as each slice puts it in, and
        // its size is there to read: made later, its layout would take all the text in at once.
        m_unwrapped.documentLayout();
    }

    // Lays out more of the text, for about `budgetMs`, in its turn between events.
    void takeTurn(qint64 budgetMs) {
        keepHeldIfChosen();
        if (layOutSlice(budgetMs)) {
            forgetSizes();
            if (onGrown)
                onGrown();
        }
    }

    // Shows `text` literally, followed, when a colour is given, by the typing cursor in it.
    void showText(const QString& text, std::optional<QColor> cursorColour) {
        keepHeldIfChosen();
        bool changed = false;
        const bool withCursor = cursorColour.has_value();
        if (withCursor != m_withCursor) {
            setCursorRun(withCursor);
            changed = true;
        }
        if (text != m_text) {
            const qsizetype kept = commonPrefix(text);
            if (kept < m_laid)
                dropFrom(kept);
            m_text = text;
            // A long text not on screen yet (a transcript being built over a long history) waits
            // for its turns: thirty of them laid out a slice each at once would hold the window.
            if (isVisible() || m_text.size() - m_laid <= kBatchCharacters)
                changed = layOutSlice() || changed;
            else
                LayoutTurns::request(this);
        }
        if (cursorColour)
            setCursorColour(*cursorColour);
        if (changed) {
            forgetSizes();
            applyHeld();
        }
    }

    // Colours the typing cursor; a hidden one keeps its place. Only its display block is laid out
    // again.
    void setCursorColour(const QColor& colour) {
        m_wantedCursorColour = colour;
        // While the shown document is being filled again, the colour goes on once its end is in.
        if (!m_withCursor || m_shownBlocks || colour == m_cursorColour)
            return;
        QTextCursor run(document());
        run.setPosition(int(textEnd()));
        run.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(colour);
        run.mergeCharFormat(format);
        m_cursorColour = colour;
    }

    // Whether all of the text is in the documents (a long one fills in a slice at a time).
    bool showsWholeText() const { return m_laid == m_text.size() && !m_shownBlocks; }
    // Whether its turns wait for its window to show again: a closed panel lays out nothing.
    bool isPaused() const {
        return window()->isHidden() && window()->testAttribute(Qt::WA_WState_ExplicitShowHide);
    }

    QSize sizeHint() const override {
        const int natural = naturalWidth();
        return {natural, heightForWidth(natural)};
    }
    QSize minimumSizeHint() const override {
        return {std::min(sizeHint().width(), 40), fontMetrics().height()};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (const auto known = m_heights.constFind(width); known != m_heights.cend())
            return *known;
        const LargeBuffersOnHeap heap;
        const bool shownAtWidth = document()->pageSize().width() == width;
        qreal height = 0;
        if (width >= naturalWidth()) {
            // Nothing wraps: the lines are the unwrapped ones.
            height = m_unwrapped.size().height();
        } else if (shownAtWidth && !m_shownBlocks) {
            // The shown text is laid out at this width already, and kept so as it grows.
            height = document()->size().height();
        } else if (m_text.size() <= kLongCharacters) {
            if (m_wrappedStale) {
                m_wrapped.setPlainText(m_unwrapped.toRawText());
                m_wrappedStale = false;
            }
            m_wrapped.setTextWidth(width);
            height = m_wrapped.size().height();
        } else if (shownAtWidth) {
            // Being put in again at this width: what is in, and an estimate of the rest.
            height = document()->size().height() + estimatedHeight(*m_shownBlocks, width);
        } else {
            height = estimatedHeight(0, width);
        }
        // Dragging the panel's edge asks for many widths; keep those of the last few.
        if (m_heights.size() >= kKeptWidths)
            m_heights.clear();
        const int result = std::max(int(std::ceil(height)), fontMetrics().height());
        m_heights.insert(width, result);
        return result;
    }

protected:
    void showEvent(QShowEvent* event) override {
        QTextEdit::showEvent(event);
        if (!showsWholeText())
            LayoutTurns::request(this);
    }
    void resizeEvent(QResizeEvent* event) override {
        const bool sameWidth = document()->pageSize().width() == viewport()->width();
        // A bubble taken over by a new transcript is resized afresh to the width it was laid out
        // at: only the height may have changed.
        if (sameWidth && event->oldSize().width() != event->size().width()) {
            QResizeEvent keptWidth(event->size(), {event->size().width(), event->oldSize().height()});
            QTextEdit::resizeEvent(&keptWidth);
            return;
        }
        // Laying a long text out again at the new width would hold the window for as long as that
        // takes, at each step of a growing or dragged panel: it goes in again a slice at a time.
        if (!sameWidth && m_text.size() > kLongCharacters) {
            // The selection outlives the shown text it was made in.
            if (!keepHeldIfChosen() && textCursor().hasSelection()) {
                const auto [from, to] = storedSelection();
                m_held = Held{from, to};
            }
            cutShown(0);
            applyHeld();
            QTextEdit::resizeEvent(event);
            LayoutTurns::request(this);
            forgetSizes();
            return;
        }
        QTextEdit::resizeEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) {
            for (QTextDocument* measure : {&m_unwrapped, &m_wrapped})
                measure->setDefaultFont(font());
            forgetSizes();
        }
        QTextEdit::changeEvent(event);
    }
    // What is copied, dragged or taken as the selection is the stored text of the selection,
    // without the display blocks' breaks or the typing cursor, and with the text not shown yet
    // that the selection runs into.
    QMimeData* createMimeDataFromSelection() const override {
        auto* data = new QMimeData;
        const auto [from, to] = storedSelection();
        data->setText(m_text.mid(from, to - from));
        return data;
    }
    // Select all and copy take the whole message, also while the shown document lacks some of it
    // (Qt's own copy does nothing while nothing of a selection is shown).
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::SelectAll)) {
            keepHeldIfChosen();
            m_held = Held{0, m_text.size()};
            applyHeld();
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            if (const auto [from, to] = storedSelection(); to > from)
                QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
            event->accept();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

private:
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

    // What the documents take as a paragraph break: a CR LF pair is one.
    static bool isBreak(QChar c) {
        const char16_t u = c.unicode();
        return u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
    }

    // Where the text ends and the cursor run begins, as a position in the documents.
    qsizetype textEnd() const {
        return m_unwrapped.characterCount() - 1 - (m_withCursor ? MessageBubble::typingCursor().size() : 0);
    }

    // Whether the shown document lacks some of the text: it is being filled in or filled again.
    bool lacksText() const { return m_laid < m_text.size() || m_shownBlocks; }

    // Where the text shown so far ends in the shown document.
    int shownTextEnd() const { return m_shownBlocks ? document()->characterCount() - 1 : int(textEnd()); }

    // The selection as a range of the stored text. A selection that runs to the end of what is
    // shown while text is still to come runs on to the text's end.
    std::pair<qsizetype, qsizetype> storedSelection() const {
        if (m_held && heldIsShown()) {
            const qsizetype from = std::min({m_held->anchor, m_held->position, m_text.size()});
            return {from, std::min(std::max(m_held->anchor, m_held->position), m_text.size())};
        }
        const QTextCursor selection = textCursor();
        if (!selection.hasSelection())
            return {0, 0};
        const qsizetype from = storedPosition(selection.selectionStart());
        const qsizetype to = lacksText() && selection.selectionEnd() >= shownTextEnd()
                                 ? m_text.size()
                                 : storedPosition(selection.selectionEnd());
        return {from, std::max(from, to)};
    }

    // The position in the shown document of a position in the stored text, or the end of what is
    // shown when that position is not shown yet.
    int shownPosition(qsizetype stored) const {
        const qsizetype k = std::upper_bound(m_blockStarts.cbegin(), m_blockStarts.cend(), stored) -
                            m_blockStarts.cbegin() - 1;
        const int shownBlocks = m_shownBlocks ? *m_shownBlocks : document()->blockCount();
        if (k < 0 || k >= shownBlocks)
            return shownTextEnd();
        const QTextBlock block = document()->findBlockByNumber(int(k));
        const qsizetype inBlock = std::min<qsizetype>(stored - m_blockStarts[k], block.length() - 1);
        return std::min(block.position() + int(inBlock), shownTextEnd());
    }

    // Whether the shown selection is still the one the held selection was shown as: the reader
    // has not chosen another since.
    bool heldIsShown() const {
        const QTextCursor cursor = textCursor();
        return cursor.anchor() == m_held->shownAnchor && cursor.position() == m_held->shownPosition;
    }

    // Forgets the held selection once the reader chose another; whether it is still held.
    bool keepHeldIfChosen() {
        if (m_held && !heldIsShown())
            m_held.reset();
        return m_held.has_value();
    }

    // Shows the held selection over what is shown of it; once the whole text is shown, the shown
    // selection is exact and nothing needs holding.
    void applyHeld() {
        if (!m_held)
            return;
        QTextCursor cursor(document());
        cursor.setPosition(shownPosition(m_held->anchor));
        cursor.setPosition(shownPosition(m_held->position), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        m_held->shownAnchor = cursor.anchor();
        m_held->shownPosition = cursor.position();
        if (!lacksText())
            m_held.reset();
    }

    // The position in the stored text of a position in the shown document.
    qsizetype storedPosition(int position) const {
        const QTextBlock block = document()->findBlock(position);
        const int number = block.isValid() ? block.blockNumber() : 0;
        if (number >= m_blockStarts.size())
            return m_laid;
        return std::min(m_laid, m_blockStarts[number] + (position - block.position()));
    }

    qsizetype commonPrefix(const QString& text) const {
        const qsizetype length = std::min(m_laid, text.size());
        if (QStringView(text).left(length) == QStringView(m_text).left(length))
            return length;
        qsizetype same = 0;
        while (same < length && text.at(same) == m_text.at(same))
            ++same;
        return same;
    }

    // Where a paragraph too long for one display block starting at `start` is broken: after the
    // last space close to the longest block, else at the last grapheme boundary before it, so that
    // no emoji sequence, flag, syllable or letter with its marks is drawn in two halves. Only the
    // block's own characters and the character after decide it (grapheme boundaries depend on
    // nothing further), so a text grown piece by piece is broken as the whole text is.
    qsizetype softBreak(qsizetype start) const {
        const qsizetype limit = start + kBlockCharacters;
        Text::GraphemeBoundaries graphemes(QStringView(m_text).mid(start, limit + 2 - start));
        const auto boundary = [&](qsizetype at) {
            graphemes.setPosition(at - start);
            return graphemes.isAtBoundary();
        };
        for (qsizetype at = limit; at > limit - kBreakLookBack; --at) {
            if (m_text.at(at - 1).isSpace() && !m_text.at(at).isSpace() && boundary(at))
                return at;
        }
        if (boundary(limit))
            return limit;
        if (const qsizetype previous = graphemes.toPreviousBoundary(); previous > 0)
            return start + previous;
        // One grapheme longer than a block (a letter under thousands of marks): between two of
        // its characters.
        qsizetype at = limit;
        while (at > start + 1 && m_text.at(at).isLowSurrogate())
            --at;
        return at;
    }

    // The direction of the first strong character of the text from `from` to `to`, if any.
    std::optional<Qt::LayoutDirection> firstStrong(qsizetype from, qsizetype to) const {
        for (qsizetype at = from; at < to; ++at) {
            char32_t c = m_text.at(at).unicode();
            if (QChar::isHighSurrogate(c) && at + 1 < to && m_text.at(at + 1).isLowSurrogate()) {
                c = QChar::surrogateToUcs4(m_text.at(at), m_text.at(at + 1));
                ++at;
            }
            switch (QChar::direction(c)) {
            case QChar::DirL:
                return Qt::LeftToRight;
            case QChar::DirR:
            case QChar::DirAL:
                return Qt::RightToLeft;
            default:
                break;
            }
        }
        return std::nullopt;
    }

    // The format of display block `k`: a paragraph's first block takes its direction from its
    // text; a block a paragraph was broken into for its length keeps the paragraph's.
    QTextBlockFormat displayFormat(int k) const {
        QTextBlockFormat format;
        if (k <= 0 || k >= m_blockStarts.size() || isBreak(m_text.at(m_blockStarts[k] - 1)))
            return format;
        const QTextBlockFormat previous = m_unwrapped.findBlockByNumber(k - 1).blockFormat();
        if (previous.hasProperty(QTextFormat::LayoutDirection))
            format.setLayoutDirection(previous.layoutDirection());
        else if (const auto direction = firstStrong(m_blockStarts[k - 1], m_blockStarts[k]))
            format.setLayoutDirection(*direction);
        return format;
    }

    // Inserts display text at a position of the unwrapped document, and of the shown one unless it
    // is being filled again (it then lacks the end, where every change is made). The blocks it
    // makes take their formats within the same edit, so they are laid out once.
    void insertShown(int position, const QString& shown) {
        const int firstNew = m_unwrapped.findBlock(position).blockNumber() + 1;
        const int lastNew = firstNew + int(shown.count(QChar::ParagraphSeparator)) - 1;
        for (QTextDocument* target : {&m_unwrapped, document()}) {
            if (target == document() && m_shownBlocks)
                break;
            QTextCursor cursor(target);
            cursor.beginEditBlock();
            cursor.setPosition(position);
            cursor.insertText(shown, QTextCharFormat());
            for (int k = firstNew; k <= lastNew; ++k) {
                const QTextBlockFormat format = target == &m_unwrapped
                                                    ? displayFormat(k)
                                                    : m_unwrapped.findBlockByNumber(k).blockFormat();
                QTextCursor block(target->findBlockByNumber(k));
                if (block.blockFormat() != format)
                    block.setBlockFormat(format);
            }
            cursor.endEditBlock();
        }
        m_wrappedStale = true;
    }

    void removeShown(int from, int to) {
        for (QTextDocument* shown : {&m_unwrapped, document()}) {
            if (shown == document() && m_shownBlocks)
                break;
            QTextCursor run(shown);
            run.setPosition(from);
            run.setPosition(to, QTextCursor::KeepAnchor);
            run.removeSelectedText();
        }
        m_wrappedStale = true;
    }

    // Leaves the shown document with the first `blocks` display blocks only, to be filled again
    // from there.
    void cutShown(int blocks) {
        if (m_shownBlocks && *m_shownBlocks <= blocks)
            return;
        QTextCursor run(document());
        if (blocks > 0)
            run.setPosition(document()->findBlockByNumber(blocks).position() - 1);
        run.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        run.removeSelectedText();
        if (blocks == 0)
            run.setBlockFormat(QTextBlockFormat());
        m_shownBlocks = blocks;
        m_cursorColour.reset();
    }

    // Copies whole display blocks from the unwrapped document to the end of the shown one, about a
    // batch of them; once the last is in, the two are in step again.
    void refillBatch() {
        int copied = *m_shownBlocks;
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        qsizetype characters = 0;
        for (QTextBlock block = m_unwrapped.findBlockByNumber(copied);
             block.isValid() && characters < kBatchCharacters; block = block.next(), ++copied) {
            if (copied > 0)
                cursor.insertBlock(block.blockFormat(), QTextCharFormat());
            const QString text = block.text();
            if (!text.isEmpty())
                cursor.insertText(text, QTextCharFormat());
            characters += text.size() + 1;
        }
        cursor.endEditBlock();
        if (copied < m_unwrapped.blockCount()) {
            m_shownBlocks = copied;
            return;
        }
        m_shownBlocks.reset();
        if (m_withCursor && m_wantedCursorColour)
            setCursorColour(*m_wantedCursorColour);
    }

    void setCursorRun(bool withCursor) {
        if (withCursor) {
            const int end = m_unwrapped.characterCount() - 1;
            insertShown(end, MessageBubble::typingCursor());
        } else {
            removeShown(int(textEnd()), m_unwrapped.characterCount() - 1);
        }
        m_withCursor = withCursor;
        m_cursorColour.reset();
    }

    // Takes the text from `from` on out of the documents, back to a display block that a text
    // with anything else from there on would begin the same way.
    void dropFrom(qsizetype from) {
        qsizetype block =
            std::upper_bound(m_blockStarts.cbegin(), m_blockStarts.cend(), from) - m_blockStarts.cbegin() - 1;
        // A block that a paragraph too long was broken into was placed by its predecessor's text.
        if (block > 0 && !isBreak(m_text.at(m_blockStarts[block] - 1)))
            --block;
        if (m_shownBlocks)
            cutShown(int(block));
        const int position = m_unwrapped.findBlockByNumber(int(block)).position();
        removeShown(position, int(textEnd()));
        m_blockStarts.resize(block + 1);
        m_laid = m_blockStarts[block];
    }

    // Puts the text not yet in the documents into them, and the blocks not yet in the shown one
    // into it, for about `budgetMs`, and has the rest follow in a later turn. Returns whether
    // anything changed.
    bool layOutSlice(qint64 budgetMs = kSliceMs) {
        if (m_laid == m_text.size() && !m_shownBlocks)
            return false;
        // A slice takes and frees buffers of a hundred kilobytes and more: mapped apart, each would
        // be faulted in page by page again, slice after slice.
        const LargeBuffersOnHeap heap;
        QElapsedTimer slice;
        slice.start();
        // Both to do: half of the slice each.
        const qint64 fillMs = m_shownBlocks ? budgetMs / 2 : budgetMs;
        QString batch;
        const auto flush = [&] {
            if (!batch.isEmpty())
                insertShown(int(textEnd()), batch);
            batch.clear();
        };
        while (m_laid < m_text.size()) {
            qsizetype start = m_blockStarts.last();
            // The line feed of a CR LF pair: the CR already broke the paragraph.
            if (m_laid == start && start > 0 && m_text.at(start - 1) == u'\r' && m_text.at(start) == u'\n') {
                m_blockStarts.last() = ++start;
                ++m_laid;
                continue;
            }
            const qsizetype scanEnd = std::min(m_text.size(), start + kBlockCharacters + 1);
            qsizetype end = m_laid;
            while (end < scanEnd && !isBreak(m_text.at(end)))
                ++end;
            if (end < scanEnd && isBreak(m_text.at(end))) {
                batch += QStringView(m_text).mid(m_laid, end - m_laid);
                batch += QChar::ParagraphSeparator;
                const qsizetype next =
                    end + 1 +
                    (m_text.at(end) == u'\r' && end + 1 < m_text.size() && m_text.at(end + 1) == u'\n');
                m_blockStarts << next;
                m_laid = next;
            } else if (m_text.size() - start <= kBlockCharacters + 1) {
                // Where to break is known only once the character after the longest block is in.
                batch += QStringView(m_text).mid(m_laid);
                m_laid = m_text.size();
            } else {
                const qsizetype at = softBreak(start);
                if (at <= m_laid) {
                    // Broken inside what is shown already (it came when the block was not full).
                    flush();
                    const int blockStart = m_unwrapped.lastBlock().position();
                    m_blockStarts << at;
                    insertShown(blockStart + int(at - start), QString(QChar::ParagraphSeparator));
                } else {
                    batch += QStringView(m_text).mid(m_laid, at - m_laid);
                    batch += QChar::ParagraphSeparator;
                    m_laid = at;
                    m_blockStarts << at;
                }
            }
            if (batch.size() >= kBatchCharacters) {
                flush();
                if (slice.elapsed() >= fillMs)
                    break;
            }
        }
        flush();
        while (m_shownBlocks && slice.elapsed() < budgetMs)
            refillBatch();
        applyHeld();
        if (m_laid < m_text.size() || m_shownBlocks)
            LayoutTurns::request(this);
        return true;
    }

    // The height of the unwrapped lines from display block `first` on, each wrapped at `width`
    // where it is longer.
    qreal estimatedHeight(int first, int width) const {
        naturalWidth(); // every block laid out
        qreal height = 0;
        for (QTextBlock block = m_unwrapped.findBlockByNumber(first); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                height += std::max<qreal>(1, std::ceil(line.naturalTextWidth() / std::max(1, width))) *
                          line.height();
            }
        }
        return height;
    }

    // The width of the longest line, unwrapped.
    int naturalWidth() const {
        if (!m_natural)
            m_natural = int(std::ceil(m_unwrapped.size().width())) + 1;
        return *m_natural;
    }

    void forgetSizes() {
        m_natural.reset();
        m_heights.clear();
        updateGeometry();
    }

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

void LayoutTurns::request(BubbleText* text) {
    if (!waiting().contains(text))
        waiting() << text;
    if (!timer().isActive())
        timer().start();
}

QList<QPointer<BubbleText>>& LayoutTurns::waiting() {
    static QList<QPointer<BubbleText>> bubbles;
    return bubbles;
}

QTimer& LayoutTurns::timer() {
    // The application owns it: it goes before the widgets' library does.
    static QTimer* const timer = [] {
        auto* made = new QTimer(QCoreApplication::instance());
        made->setSingleShot(true);
        made->setInterval(0);
        QObject::connect(made, &QTimer::timeout, made, &LayoutTurns::pass);
        return made;
    }();
    return *timer;
}

void LayoutTurns::pass() {
    QElapsedTimer clock;
    clock.start();
    // Those waiting now take a turn each while the pass lasts (the first always); a text with
    // more to do asks again and waits behind those that had none.
    const QList<QPointer<BubbleText>> turns = std::exchange(waiting(), {});
    qsizetype next = 0;
    for (; next < turns.size(); ++next) {
        if (next > 0 && clock.elapsed() >= kPassMs)
            break;
        BubbleText* text = turns[next];
        // Shown again, it asks for its turns again.
        if (text && !text->isPaused())
            text->takeTurn(std::max<qint64>(1, kPassMs - clock.elapsed()));
    }
    QList<QPointer<BubbleText>> later = turns.mid(next);
    for (const QPointer<BubbleText>& text : std::as_const(waiting())) {
        if (!later.contains(text))
            later << text;
    }
    later.removeAll(nullptr);
    waiting() = later;
    if (!waiting().isEmpty())
        timer().start();
}

} // namespace

const QString& MessageBubble::typingCursor() {
    static const QString cursor = QStringLiteral(" \u258C");
    return cursor;
}

bool MessageBubble::cursorVisible(qint64 msecsSinceEpoch) {
    // 0.55, not a half: the cursor is on slightly longer than off.
    return (msecsSinceEpoch % 1000) < 550;
}

MessageBubble::MessageBubble(const ChatMessage& message, bool isStreaming, QWidget* parent)
    : QWidget(parent), m_message(message), m_isStreaming(isStreaming) {
    const bool user = isUser();
    setObjectName(isStreaming ? QStringLiteral("streamingBubble") : QStringLiteral("messageBubble"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (user)
        row->addSpacerItem(
            new QSpacerItem(kFarSideMinimum, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;

    m_bubble = new BubbleBody(user, this);
    m_bubble->setObjectName(QStringLiteral("bubble"));
    // The companion's paper stays light in a dark window.
    if (!user)
        ThemeEnvironment::setAppearance(m_bubble, Appearance::Light);
    auto* padding = new QVBoxLayout(m_bubble);
    padding->setContentsMargins(12, 8, 12, 8);
    m_text = new BubbleText(m_bubble);
    m_text->setObjectName(QStringLiteral("bubbleText"));
    QPalette textPalette = m_text->palette();
    const QColor textColour = user ? QColor(Qt::white) : RevizUvera::ink();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        textPalette.setColor(group, QPalette::WindowText, textColour);
        textPalette.setColor(group, QPalette::Text, textColour);
    }
    m_text->setPalette(textPalette);
    padding->addWidget(m_text);
    static_cast<BubbleText*>(m_text)->onGrown = [this] { Q_EMIT grown(); };
    column->addWidget(m_bubble, 0, side);

    m_caption = new QWidget(this);
    m_caption->setObjectName(QStringLiteral("bubbleCaption"));
    auto* caption = new QHBoxLayout(m_caption);
    caption->setContentsMargins(0, 0, 0, 0);
    caption->setSpacing(4);
    m_camera =
        new SymbolView(QStringLiteral("camera.fill"), RevizUvera::annotationOnBackground(), 10, m_caption);
    caption->addWidget(m_camera);
    m_time = new KitLabel(QString(), RevizUvera::annotationOnBackground(), bubbleCaptionFont(), m_caption);
    caption->addWidget(m_time);
    column->addWidget(m_caption, 0, side);
    row->addLayout(column);

    if (!user)
        row->addSpacerItem(
            new QSpacerItem(kFarSideMinimum, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    setAccessibleName(user ? QStringLiteral("You said") : QStringLiteral("Your wobbler said"));

    if (isStreaming) {
        m_blink = new QTimer(this);
        m_blink->setInterval(kBlinkIntervalMs);
        connect(m_blink, &QTimer::timeout, this, &MessageBubble::blink);
    }
    setMessage(message);
}

void MessageBubble::settle(const ChatMessage& message) {
    m_isStreaming = false;
    delete m_blink;
    m_blink = nullptr;
    setObjectName(QStringLiteral("messageBubble"));
    setMessage(message);
}

void MessageBubble::setMessage(const ChatMessage& message) {
    m_message = message;
    m_camera->setVisible(message.hadImage);
    m_time->setText(QLocale().toString(message.timestamp.toLocalTime().time(), QLocale::ShortFormat));
    updateText();
}

bool MessageBubble::event(QEvent* event) {
    // The cursor blinks only while it can be seen and motion is not reduced.
    if (m_blink && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                    ThemeEnvironment::isRestyleEvent(event))) {
        const bool blink = isVisible() && !ThemeEnvironment::reduceMotion(this);
        if (blink && !m_blink->isActive())
            m_blink->start();
        else if (!blink)
            m_blink->stop();
        if (event->type() != QEvent::Hide)
            updateText();
    }
    return QWidget::event(event);
}

bool MessageBubble::showsWholeText() const {
    return static_cast<const BubbleText*>(m_text)->showsWholeText();
}

void MessageBubble::blink() {
    // Only the cursor's colour changes.
    const QColor colour =
        cursorVisible(QDateTime::currentMSecsSinceEpoch()) ? RevizUvera::ink() : QColor(Qt::transparent);
    static_cast<BubbleText*>(m_text)->setCursorColour(colour);
}

void MessageBubble::updateText() {
    auto* text = static_cast<BubbleText*>(m_text);
    if (!m_isStreaming) {
        text->showText(m_message.text, std::nullopt);
        return;
    }
    const bool visible =
        ThemeEnvironment::reduceMotion(this) || cursorVisible(QDateTime::currentMSecsSinceEpoch());
    text->showText(m_message.text, visible ? RevizUvera::ink() : QColor(Qt::transparent));
}

} // namespace wobblefen
