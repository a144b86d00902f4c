#pragma once

#include <QScrollArea>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace wobblefen {

class KitLabel;
class SectionHeader;

// One section of a settings page: its header, then its rows on a rounded sheet.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 14;
    static constexpr int kRowSpacing = 10;

    SettingsSection(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    SectionHeader* header() const { return m_header; }
    // The sheet that holds the rows.
    QWidget* sheet() const { return m_sheet; }
    QVBoxLayout* rows() const { return m_rows; }
    void addRow(QWidget* row);
    void addRow(QBoxLayout* row);

private:
    SectionHeader* m_header = nullptr;
    QWidget* m_sheet = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

// A settings page: a scrolling column of sections on the window's background, in the grouped
// style. Pages add their sections in order; the scroll area draws no background of its own.
class SettingsForm : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMargin = 24;
    static constexpr int kSectionSpacing = 22;

    explicit SettingsForm(QWidget* parent = nullptr);

    SettingsSection* addSection(const QString& title, const QString& systemImage, const QString& objectName);
    // The column the sections stand in.
    QWidget* content() const { return m_content; }

    // A caption: wrapping plain text in the caption size and the secondary colour.
    static KitLabel* caption(const QString& text, QWidget* parent);
    // Body text in the form's size.
    static KitLabel* label(const QString& text, QWidget* parent);
    // A plain push button in the form's text size.
    static QPushButton* button(const QString& text, const QString& objectName, QWidget* parent);
    // A label and its value on one line, the value in the secondary colour after a flexible space.
    static QWidget* labeledValue(const QString& label, const QString& value, const QString& objectName,
                                 QWidget* parent);
    // A horizontal row without margins.
    static QHBoxLayout* hRow(int spacing);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
};

} // namespace wobblefen
