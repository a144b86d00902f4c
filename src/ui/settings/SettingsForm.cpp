#include "ui/settings/SettingsForm.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/kit/WheelFocusGuard.h"
#include "ui/settings/SectionHeader.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

// The rounded sheet under a section's rows: the surface colour with a hairline edge.
class SectionSheet final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ThemeEnvironment::resolve(RevizUvera::hairline(), this), 1));
        painter.setBrush(ThemeEnvironment::resolve(RevizUvera::surface(), this));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), RevizUvera::cardRadius,
                                RevizUvera::cardRadius);
    }
};

} // namespace

SettingsSection::SettingsSection(const QString& title, const QString& systemImage, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_header = new SectionHeader(title, systemImage, this);
    column->addWidget(m_header);
    m_sheet = new SectionSheet(this);
    m_rows = new QVBoxLayout(m_sheet);
    m_rows->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_rows->setSpacing(kRowSpacing);
    column->addWidget(m_sheet);
}

void SettingsSection::addRow(QWidget* row) {
    m_rows->addWidget(row);
}

void SettingsSection::addRow(QBoxLayout* row) {
    m_rows->addLayout(row);
}

SettingsForm::SettingsForm(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The detail area behind the page shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("settingsFormContent"));
    m_content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(kMargin, kMargin - 4, kMargin, kMargin);
    m_column->setSpacing(kSectionSpacing);
    m_column->addStretch();
    setWidget(m_content);
}

void SettingsForm::showEvent(QShowEvent* event) {
    // The page's rows are built by now. A wheel turn on its way down the page scrolls it rather than
    // moving (and storing) a slider it passes over.
    WheelFocusGuard::guardControls(m_content);
    QScrollArea::showEvent(event);
}

SettingsSection* SettingsForm::addSection(const QString& title, const QString& systemImage,
                                          const QString& objectName) {
    auto* section = new SettingsSection(title, systemImage, m_content);
    section->setObjectName(objectName);
    // Before the closing stretch.
    m_column->insertWidget(m_column->count() - 1, section);
    return section;
}

KitLabel* SettingsForm::caption(const QString& text, QWidget* parent) {
    auto* label = new KitLabel(text, RevizUvera::onBackgroundSoft(), DormFonts::system(11), parent);
    label->setWordWrap(true);
    return label;
}

KitLabel* SettingsForm::label(const QString& text, QWidget* parent) {
    return new KitLabel(text, RevizUvera::onBackground(), DormFonts::system(13), parent);
}

QPushButton* SettingsForm::button(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(DormFonts::system(12));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QWidget* SettingsForm::labeledValue(const QString& label, const QString& value, const QString& objectName,
                                    QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(SettingsForm::label(label, row), 0, Qt::AlignTop);
    auto* shown = new KitLabel(value, RevizUvera::onBackgroundSoft(), DormFonts::system(13), row);
    shown->setObjectName(objectName);
    shown->setWordWrap(true);
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(shown, 1);
    return row;
}

QHBoxLayout* SettingsForm::hRow(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace wobblefen
