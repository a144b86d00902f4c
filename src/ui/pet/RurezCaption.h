#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace wobblefen {

// The one- or two-line caption under the pet ("thinking…", "done ✓"): centred white text in the
// system font at 10 points, medium weight, on no background. Text that does not fit in two lines
// loses its middle. Clicks pass through to the pet.
class RurezCaption final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 2;

    explicit RurezCaption(const QRect& frame, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    // The lines drawn for the current text and width.
    QStringList lines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList layoutLines(const QString& text) const;

    QString m_text;
    mutable QStringList m_lines;
    mutable bool m_linesValid = false;
};

} // namespace wobblefen
