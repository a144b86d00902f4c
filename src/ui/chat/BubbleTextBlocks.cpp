// The display blocks: how the stored text is put into the documents, a slice at a time.
#include "ui/chat/BubbleText.h"

#include "core/FreedMemory.h"
#include "core/Text.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace wobblefen {

// What the documents take as a paragraph break: a CR LF pair is one.
bool BubbleText::isBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}

// Where the text ends and the cursor run begins, as a position in the documents.
qsizetype BubbleText::textEnd() const {
    return m_unwrapped.characterCount() - 1 - (m_withCursor ? typingCursor().size() : 0);
}

qsizetype BubbleText::commonPrefix(const QString& text) const {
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
qsizetype BubbleText::softBreak(qsizetype start) const {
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

// Inserts display text at a position of the unwrapped document, and of the shown one unless it
// is being filled again (it then lacks the end, where every change is made). The blocks it
// makes take their formats within the same edit, so they are laid out once.
void BubbleText::insertShown(int position, const QString& shown) {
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
            const QTextBlockFormat format =
                target == &m_unwrapped ? displayFormat(k) : m_unwrapped.findBlockByNumber(k).blockFormat();
            QTextCursor block(target->findBlockByNumber(k));
            if (block.blockFormat() != format)
                block.setBlockFormat(format);
        }
        cursor.endEditBlock();
    }
    m_wrappedStale = true;
}

void BubbleText::removeShown(int from, int to) {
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
void BubbleText::cutShown(int blocks) {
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
void BubbleText::refillBatch() {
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

void BubbleText::setCursorRun(bool withCursor) {
    if (withCursor) {
        const int end = m_unwrapped.characterCount() - 1;
        insertShown(end, typingCursor());
    } else {
        removeShown(int(textEnd()), m_unwrapped.characterCount() - 1);
    }
    m_withCursor = withCursor;
    m_cursorColour.reset();
}

// Takes the text from `from` on out of the documents, back to a display block that a text
// with anything else from there on would begin the same way.
void BubbleText::dropFrom(qsizetype from) {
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
bool BubbleText::layOutSlice(qint64 budgetMs) {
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
                end + 1 + (m_text.at(end) == u'\r' && end + 1 < m_text.size() && m_text.at(end + 1) == u'\n');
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

} // namespace wobblefen
