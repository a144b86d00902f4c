#pragma once

#include "ui/kit/FocusRingButton.h"
#include "ui/memory/KeyedRowColumn.h"

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace wobblefen {

class KitLabel;
class StampedButton;

// A whole list row that is one plain button: its contents are laid out inside it, and it shows
// only a faint wash under the pointer and a focus ring from the keyboard.
class MemoryRowButton final : public FocusRingButton {
    Q_OBJECT
public:
    explicit MemoryRowButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

// One section of a memory screen's list: an optional header over its rows, or a dimmed text in
// their place while it has none.
class MemoryListSection final : public QWidget {
    Q_OBJECT
public:
    // `header` may be null; `emptyText` empty means the section shows nothing without rows.
    MemoryListSection(const QString& objectName, QWidget* header, KeyedRowColumn::Style style,
                      const QString& emptyText, QWidget* parent);

    QWidget* header() const { return m_header; }
    KeyedRowColumn* column() const { return m_column; }
    // Shows the rows, or the empty text when there are none.
    void setRows(const QList<QWidget*>& rows);

private:
    QWidget* m_header;
    KeyedRowColumn* m_column;
    KitLabel* m_empty = nullptr;
};

// Makes a screen's rows in list order, at most a budget of them, the budget growing as the list is
// scrolled to its end: a section whose rows run past the budget shows those it has, and every
// section below it waits, hidden with the rows it had. An update starts with begin() and places
// the sections top to bottom.
class LazyRows {
public:
    explicit LazyRows(int step) : m_step(step), m_budget(step) {}

    void begin() {
        m_left = m_budget;
        m_cut = false;
    }
    // Some rows wait for more budget.
    bool isCut() const { return m_cut; }
    void grow() { m_budget += m_step; }
    // Rows made so far; a republish that changes nothing adds none.
    int built() const { return m_built; }

    // Shows the section's rows for `records`; without records the section is hidden when
    // `hideWhenEmpty`, else it shows its empty text.
    template <typename Key, typename Record, typename KeyOf, typename Make>
    void place(MemoryListSection* section, RowKeeper<Key, Record>& keeper, const QList<Record>& records,
               bool hideWhenEmpty, KeyOf keyOf, Make make) {
        if (m_cut) {
            section->hide();
            return;
        }
        if (hideWhenEmpty && records.isEmpty()) {
            section->setRows({});
            section->hide();
            return;
        }
        KeyedRowColumn* column = section->column();
        const QList<QWidget*> rows = keeper.rows(
            records, m_left, keyOf, [&](const Record& record) { return make(record, column); }, m_built);
        m_left -= int(rows.size());
        if (rows.size() < records.size())
            m_cut = true;
        section->setRows(rows);
        section->show();
    }

private:
    int m_step;
    int m_budget;
    int m_left = 0;
    bool m_cut = false;
    int m_built = 0;
};

namespace MemoryListParts {

// The plain header of a list section: small, bold and dimmed.
KitLabel* sectionHeader(const QString& text, QWidget* parent);
// A category's header: the stamped label in the annotation colour, 10.5 points.
KitLabel* categoryHeader(const QString& text, QWidget* parent);

// A row's main text (callout size) and the caption under it (small, dimmed); both wrap.
KitLabel* rowText(const QString& text, QWidget* parent);
KitLabel* rowCaption(const QString& text, QWidget* parent);
// A row's main text beside other content on its line: as wide as the text on one line, wrapped
// only when the row is narrower.
KitLabel* rowTitle(const QString& text, QWidget* parent);
// A leading column holding `lines` one under another, 2 points apart.
QLayout* lineStack(std::initializer_list<QWidget*> lines);
// The horizontal layout of a list row, with the row padding above and below.
QHBoxLayout* rowLayout(QWidget* row);

// A stamped button with the highlighter fill; a plain one keeps a paper face in the dark.
StampedButton* stampedButton(const QString& text, bool prominent, const QString& objectName, QWidget* parent);
// A push button in the platform's default style that never takes Return.
QPushButton* button(const QString& text, const QString& objectName, QWidget* parent);

} // namespace MemoryListParts

} // namespace wobblefen
