#pragma once

#include <QString>
#include <QWidget>

class QPushButton;

namespace wobblefen {

class KitLabel;

// A whole-number stepper: its label ("<prefix><value><suffix>") and a minus and a plus button. It
// shows the value its owner gives it, even one off its range or its step, and reports only the
// user's steps through stepped(): up adds the step and stops at the top, down takes it away and
// stops at the bottom; a button is disabled once the value stands at or beyond its end.
class SettingsStepper final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 30;

    // The buttons are named `objectName` + "Up" / "Down", the label `objectName` + "Label".
    SettingsStepper(const QString& prefix, const QString& suffix, int minimum, int maximum, int step,
                    const QString& objectName, QWidget* parent = nullptr);

    qint64 value() const { return m_value; }
    void setValue(qint64 value);
    QString text() const;

    // What one step from `value` gives.
    qint64 steppedUp(qint64 value) const;
    qint64 steppedDown(qint64 value) const;

    KitLabel* label() const { return m_label; }
    QPushButton* upButton() const { return m_up; }
    QPushButton* downButton() const { return m_down; }

Q_SIGNALS:
    void stepped(qint64 value);

private:
    void showValue();

    QString m_prefix;
    QString m_suffix;
    int m_minimum;
    int m_maximum;
    int m_step;
    qint64 m_value = 0;
    KitLabel* m_label = nullptr;
    QPushButton* m_down = nullptr;
    QPushButton* m_up = nullptr;
};

} // namespace wobblefen
