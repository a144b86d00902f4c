#pragma once

#include <QString>
#include <QWidget>

namespace wobblefen {

class KitLabel;

// The header row of a settings section: the symbol in the accent in effect, then the title in
// capitals in the bold stamp face.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSymbolSize = 13;
    static constexpr int kSpacing = 6;

    SectionHeader(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& systemImage() const { return m_systemImage; }
    // The drawn title, in capitals.
    KitLabel* titleLabel() const { return m_label; }
    // Where the symbol is drawn.
    QRect symbolRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_systemImage;
    KitLabel* m_label = nullptr;
};

} // namespace wobblefen
