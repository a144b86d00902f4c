#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace wobblefen {

class PaperShadowEffect;

// A tilted yellow sticky note: a handwritten text, an optional plain subline, a peeled
// bottom-trailing corner that shows the page behind it, and the paper shadow. At most 260 pixels
// wide; the text wraps and is never cut. The widget keeps room around the note for its tilt.
class StickyNoteView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMaxWidth = 260;
    static constexpr qreal kPeelSize = 26;

    // `tilt` in degrees; positive turns clockwise.
    StickyNoteView(const QString& text, std::optional<QString> subline, qreal tilt,
                   QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    const std::optional<QString>& subline() const { return m_subline; }
    qreal tilt() const { return m_tilt; }

    // Where the note lies: its unrotated rectangle, and the transform that tilts it into place.
    struct Placement {
        QRectF note;
        QTransform transform;
    };
    Placement placement() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Geometry {
        QSizeF note;
        QSizeF margins; // room on each side for the tilt
    };
    Geometry geometryFor(qreal width) const;
    qreal noteHeight(qreal noteWidth) const;
    qreal textHeight(qreal noteWidth) const;
    qreal sublineHeight(qreal noteWidth) const;

    QString m_text;
    std::optional<QString> m_subline;
    qreal m_tilt;
    PaperShadowEffect* m_shadow = nullptr;
};

} // namespace wobblefen
