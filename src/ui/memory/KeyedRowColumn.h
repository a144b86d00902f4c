#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace wobblefen {

// The rows of one list section of the memory screens, one under another with a hairline between
// them. A plain column runs edge to edge; an inset one sits on a rounded card of the surface
// colour. It only places rows: RowKeeper decides which rows are new.
class KeyedRowColumn final : public QWidget {
    Q_OBJECT
public:
    enum class Style { plain, inset };

    explicit KeyedRowColumn(Style style, QWidget* parent = nullptr);

    // Shows these rows in this order, taking them over; rows it held that are not among them go.
    // Rows already in place in the same order are left alone.
    void setRows(const QList<QWidget*>& rows);
    const QList<QWidget*>& rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    QVBoxLayout* m_layout;
    QList<QWidget*> m_rows;
};

// Takes a widget out of its list now and deletes it later: the event being handled may be its own.
void retireRow(QWidget* row);

// The row widgets of one section, kept by each record's key: a record seen before and unchanged
// keeps its row; a new or changed record gets a new one. So a republish that changes nothing
// rebuilds nothing, and one changed record rebuilds one row.
template <typename Key, typename Record> class RowKeeper {
public:
    // The rows of the first `limit` records, in order; `built` is raised by one for each row made.
    // Rows of records no longer among them are left to the column to remove.
    template <typename KeyOf, typename Make>
    QList<QWidget*> rows(const QList<Record>& records, qsizetype limit, KeyOf keyOf, Make make, int& built) {
        const qsizetype count = std::min(limit, records.size());
        QHash<Key, Kept> kept;
        kept.reserve(count);
        QList<QWidget*> rows;
        rows.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            const Record& record = records[i];
            Key key = keyOf(record);
            QWidget* row = nullptr;
            const auto found = m_kept.find(key);
            if (found != m_kept.end() && found->row && found->record == record) {
                row = found->row;
                m_kept.erase(found);
            } else {
                row = make(record);
                ++built;
            }
            kept.insert(std::move(key), Kept{record, row});
            rows << row;
        }
        m_kept = std::move(kept);
        return rows;
    }

    // The row shown for the key, or null.
    QWidget* row(const Key& key) const {
        const auto found = m_kept.constFind(key);
        return found == m_kept.constEnd() ? nullptr : found->row.data();
    }

private:
    struct Kept {
        Record record;
        QPointer<QWidget> row;
    };
    QHash<Key, Kept> m_kept;
};

} // namespace wobblefen
