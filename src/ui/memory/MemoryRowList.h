#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace wobblefen {

// The rows of a detail sheet, one under another with a hairline between them, and a dimmed text
// after them when there are none. A plain list runs edge to edge; an inset list sits on a rounded
// card of the surface colour.
class MemoryRowList final : public QWidget {
    Q_OBJECT
public:
    enum class Style { plain, inset };

    MemoryRowList(Style style, QString emptyText, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    // Replaces the rows (taking them over); the old ones go.
    void setRows(const QList<QWidget*>& rows);
    const QList<QWidget*>& rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    QString m_emptyText;
    QVBoxLayout* m_layout;
    QList<QWidget*> m_rows;
    QList<QWidget*> m_parts; // rows, hairlines and the empty text
};

} // namespace wobblefen
