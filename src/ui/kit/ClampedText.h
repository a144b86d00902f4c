#pragma once

#include "ui/kit/DynamicColor.h"

#include <QHash>
#include <QWidget>

#include <limits>

namespace wobblefen {

// Plain text that wraps within its width and shows at most `maxLines` lines, the last one cut
// with an ellipsis when more would follow. Its height is always that of the lines it shows.
class ClampedText : public QWidget {
    Q_OBJECT
public:
    // The widest a long text asks to be, in average characters; it wraps beyond that.
    static constexpr int kPreferredColumns = 70;
    // As a line limit: the whole text, however many lines it takes.
    static constexpr int kAllLines = std::numeric_limits<int>::max();

    ClampedText(const QString& text, const QFont& font, const DynamicColor& color, int maxLines,
                QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    int maxLines() const { return m_maxLines; }
    // Lines the whole text takes at `width`, before the cut.
    int lineCount(qreal width) const;
    // Lines shown at the current width.
    int visibleLineCount() const { return std::min(lineCount(width()), m_maxLines); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal lineHeight() const;

    QString m_text;
    DynamicColor m_color;
    int m_maxLines;
    // Lines the text takes per width: a layout asks for the same widths many times.
    mutable QHash<qreal, int> m_lineCounts;
};

} // namespace wobblefen
