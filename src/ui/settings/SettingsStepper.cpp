#include "ui/settings/SettingsStepper.h"

#include "ui/kit/KitLabel.h"
#include "ui/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <algorithm>

namespace wobblefen {

SettingsStepper::SettingsStepper(const QString& prefix, const QString& suffix, int minimum, int maximum,
                                 int step, const QString& objectName, QWidget* parent)
    : QWidget(parent), m_prefix(prefix), m_suffix(suffix), m_minimum(minimum), m_maximum(maximum),
      m_step(step), m_value(minimum) {
    setObjectName(objectName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_label = SettingsForm::label(QString(), this);
    m_label->setObjectName(objectName + QStringLiteral("Label"));
    row->addWidget(m_label, 1);
    m_down = SettingsForm::button(QStringLiteral("\u2212"), objectName + QStringLiteral("Down"), this);
    m_up = SettingsForm::button(QStringLiteral("+"), objectName + QStringLiteral("Up"), this);
    m_down->setAccessibleName(QStringLiteral("Decrement"));
    m_up->setAccessibleName(QStringLiteral("Increment"));
    for (QPushButton* button : {m_down, m_up}) {
        button->setFixedWidth(kButtonWidth);
        button->setAutoRepeat(true);
        row->addWidget(button);
    }
    connect(m_up, &QPushButton::clicked, this, [this] { Q_EMIT stepped(steppedUp(m_value)); });
    connect(m_down, &QPushButton::clicked, this, [this] { Q_EMIT stepped(steppedDown(m_value)); });
    showValue();
}

void SettingsStepper::setValue(qint64 value) {
    if (value == m_value && !m_label->text().isEmpty())
        return;
    m_value = value;
    showValue();
}

QString SettingsStepper::text() const {
    return m_prefix + QString::number(m_value) + m_suffix;
}

qint64 SettingsStepper::steppedUp(qint64 value) const {
    return std::min<qint64>(value + m_step, m_maximum);
}

qint64 SettingsStepper::steppedDown(qint64 value) const {
    return std::max<qint64>(value - m_step, m_minimum);
}

void SettingsStepper::showValue() {
    m_label->setText(text());
    m_label->setAccessibleName(text());
    m_up->setEnabled(m_value < m_maximum);
    m_down->setEnabled(m_value > m_minimum);
}

} // namespace wobblefen
