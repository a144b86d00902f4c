#include "ui/settings/SegmentedPicker.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/FocusRingButton.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

namespace wobblefen {

namespace {

class Segment final : public FocusRingButton {
public:
    Segment(const QString& title, QWidget* parent) : FocusRingButton(parent) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setFont(DormFonts::system(12));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2 * SegmentedPicker::kSegmentPadding,
                SegmentedPicker::kHeight - 4};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The owner decides the selection.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawRoundedRect(box, 5, 5);
        } else if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ThemeEnvironment::resolve(RevizUvera::hairline(), this));
            painter.drawRoundedRect(box, 5, 5);
        }
        if (showsFocusRing()) {
            painter.setPen(QPen(accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        }
        painter.setPen(isChecked() ? RevizUvera::paperWhite()
                                   : ThemeEnvironment::resolve(RevizUvera::onBackground(), this));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent* event) override {
        FocusRingButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        FocusRingButton::leaveEvent(event);
        update();
    }
};

} // namespace

SegmentedPicker::SegmentedPicker(const QList<QPair<QString, QString>>& options, const QString& selection,
                                 const QString& objectPrefix, QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectPrefix);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (const auto& [value, title] : options) {
        auto* segment = new Segment(title, this);
        segment->setObjectName(objectPrefix + QLatin1Char('_') + value);
        connect(segment, &QAbstractButton::clicked, this, [this, value] { Q_EMIT picked(value); });
        row->addWidget(segment);
        m_values.append(value);
        m_segments.append(segment);
    }
    setSelection(selection);
}

void SegmentedPicker::setSelection(const QString& value) {
    m_selection = value;
    for (int i = 0; i < m_segments.size(); ++i) {
        m_segments[i]->setChecked(m_values[i] == value);
        m_segments[i]->update();
    }
}

QAbstractButton* SegmentedPicker::segment(const QString& value) const {
    const int index = int(m_values.indexOf(value));
    return index < 0 ? nullptr : m_segments[index];
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeEnvironment::resolve(RevizUvera::hairline(), this), 1));
    painter.setBrush(ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

} // namespace wobblefen
