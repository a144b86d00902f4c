#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QAbstractButton;

namespace wobblefen {

// A row of exclusive segments on one rounded track, the chosen one filled with the accent in
// effect. It shows the selection its owner gives it: a click reports the segment's value through
// picked() (also for the segment already chosen), and the owner answers with setSelection().
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 26;
    static constexpr int kSegmentPadding = 14;

    // `options` are (value, title) pairs in order; each segment is named `objectPrefix` + "_" + value.
    SegmentedPicker(const QList<QPair<QString, QString>>& options, const QString& selection,
                    const QString& objectPrefix, QWidget* parent = nullptr);

    const QString& selection() const { return m_selection; }
    // Marks the segment of `value`; a value no segment has marks none.
    void setSelection(const QString& value);
    QAbstractButton* segment(const QString& value) const;
    const QList<QAbstractButton*>& segments() const { return m_segments; }

Q_SIGNALS:
    void picked(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QString> m_values;
    QList<QAbstractButton*> m_segments;
    QString m_selection;
};

} // namespace wobblefen
