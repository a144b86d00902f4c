#pragma once

#include <QAbstractButton>

namespace wobblefen {

// One of the small round buttons that show over the pet while the pointer is on it: a dark disc
// with a white glyph. Its opacity is animated by the container as it fades in and out.
class RurezChromeButton final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
public:
    enum class Glyph { minimize, quit };

    static constexpr int kSide = 16;

    explicit RurezChromeButton(Glyph glyph, QWidget* parent = nullptr);

    Glyph glyph() const { return m_glyph; }
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph m_glyph;
    double m_opacity = 0;
};

} // namespace wobblefen
