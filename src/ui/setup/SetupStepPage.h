#pragma once

#include "ui/kit/DynamicColor.h"
#include "ui/setup/SetupCoordinator.h"

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace wobblefen {

class KitLabel;

class SymbolView;

// One step of the setup assistant: a leading-aligned column that shows what the coordinator last
// published and is brought up to date by sync() after every republication.
class SetupStepPage : public QWidget {
    Q_OBJECT
public:
    SetupStepPage(SetupCoordinator& coordinator, int spacing, QWidget* parent = nullptr);

    // Shows the coordinator's published state as it stands.
    virtual void sync() {}

    // The type sizes of the steps, in pixels.
    static QFont titleFont();  // the welcome title
    static QFont title2Font(); // every other step's title
    static QFont bodyFont();
    static QFont calloutFont();
    static QFont captionFont();
    static QFont headlineFont();

protected:
    SetupCoordinator& coordinator() const { return *m_coordinator; }
    QVBoxLayout* column() const { return m_column; }

    // Wrapping plain text.
    static KitLabel* text(const QString& text, const DynamicColor& colour, const QFont& font,
                          QWidget* parent);
    // A symbol before a wrapping text, as one row.
    static QWidget* symbolLabel(const QString& symbol, const QString& text, const DynamicColor& colour,
                                const QFont& font, QWidget* parent, int symbolSize = kSymbolSize);
    // A plain push button in the steps' text size.
    static QPushButton* plainButton(const QString& text, const QString& objectName, QWidget* parent);

public:
    static constexpr int kSymbolSize = 14;

private:
    QPointer<SetupCoordinator> m_coordinator;
    QVBoxLayout* m_column = nullptr;
};

// A granted or missing state: the filled check mark in the success colour, or an empty circle in
// soft ink, before a text.
class SetupStatusLabel : public QWidget {
    Q_OBJECT
public:
    SetupStatusLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

    void setState(bool granted, const QString& text);
    void setState(bool granted) { setState(granted, m_text); }
    bool isGranted() const { return m_granted; }
    QString text() const { return m_text; }
    KitLabel* label() const { return m_label; }

private:
    QString m_text;
    bool m_granted = false;
    SymbolView* m_check = nullptr;
    SymbolView* m_circle = nullptr;
    KitLabel* m_label = nullptr;
};

} // namespace wobblefen
