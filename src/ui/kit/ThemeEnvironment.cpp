#include "ui/kit/ThemeEnvironment.h"

#include "ui/kit/RevizUvera.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace wobblefen::ThemeEnvironment {

namespace {

constexpr const char* kAppearanceProperty = "wobblefenAppearance";
constexpr const char* kAccentProperty = "wobblefenAccent";
constexpr const char* kReduceMotionProperty = "wobblefenReduceMotion";

QVariant inherited(const QWidget* widget, const char* property) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(property);
        if (value.isValid())
            return value;
    }
    return {};
}

bool isScope(const QWidget* widget) {
    return widget->property(kAppearanceProperty).isValid() || widget->property(kAccentProperty).isValid();
}

QColor mix(const QColor& from, const QColor& to, qreal amount) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * amount));
}

qreal luminance(const QColor& colour) {
    auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// Ink or white paper, whichever reads better on `fill`.
QColor textOn(const QColor& fill) {
    auto contrast = [](qreal a, qreal b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };
    const qreal fillLuminance = luminance(fill);
    return contrast(fillLuminance, luminance(RevizUvera::ink())) >=
                   contrast(fillLuminance, luminance(RevizUvera::paperWhite()))
               ? RevizUvera::ink()
               : RevizUvera::paperWhite();
}

} // namespace

void setAppearance(QWidget* scope, Appearance appearance) {
    scope->setProperty(kAppearanceProperty, int(appearance));
    refresh(scope);
}

void clearAppearance(QWidget* scope) {
    scope->setProperty(kAppearanceProperty, QVariant());
    refresh(scope);
}

void setAccent(QWidget* scope, AccentChoice accent) {
    scope->setProperty(kAccentProperty, int(accent.value()));
    refresh(scope);
}

void setReduceMotion(QWidget* scope, bool reduceMotion) {
    scope->setProperty(kReduceMotionProperty, reduceMotion);
    refresh(scope);
}

Appearance appearance(const QWidget* widget) {
    const QVariant value = inherited(widget, kAppearanceProperty);
    if (value.isValid())
        return Appearance(value.toInt());
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::Dark
                                                                             : Appearance::Light;
}

AccentChoice varivUvurodEdazor(const QWidget* widget) {
    const QVariant value = inherited(widget, kAccentProperty);
    if (value.isValid())
        return AccentChoice(AccentChoice::Value(value.toInt()));
    return AccentChoice::Coral;
}

DynamicColor ravezUvador(const QWidget* widget) {
    if (inherited(widget, kAccentProperty).isValid())
        return varivUvurodEdazor(widget).color();
    static const DynamicColor coral = AccentChoice(AccentChoice::Coral).color();
    return coral;
}

bool reduceMotion(const QWidget* widget) {
    return inherited(widget, kReduceMotionProperty).toBool();
}

QColor resolve(const DynamicColor& colour, const QWidget* widget) {
    return colour.resolve(appearance(widget));
}

QPalette palette(Appearance appearance, AccentChoice accent) {
    auto token = [appearance](const DynamicColor& colour) { return colour.resolve(appearance); };
    const QColor background = token(RevizUvera::background());
    const QColor text = token(RevizUvera::onBackground());
    const QColor softText = token(RevizUvera::onBackgroundSoft());
    const QColor surface = token(RevizUvera::surface());
    const QColor surfaceAlt = token(RevizUvera::surfaceAlt());
    const QColor tint = token(accent.color());
    const QColor onTint = textOn(tint);

    QPalette result;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        result.setColor(group, QPalette::Window, background);
        result.setColor(group, QPalette::WindowText, disabled ? softText : text);
        result.setColor(group, QPalette::Base, surface);
        result.setColor(group, QPalette::AlternateBase, surfaceAlt);
        result.setColor(group, QPalette::Text, disabled ? softText : text);
        result.setColor(group, QPalette::PlaceholderText, softText);
        result.setColor(group, QPalette::ToolTipBase, surface);
        result.setColor(group, QPalette::ToolTipText, text);
        result.setColor(group, QPalette::Button, disabled ? surfaceAlt : tint);
        result.setColor(group, QPalette::ButtonText, disabled ? softText : onTint);
        result.setColor(group, QPalette::Highlight, disabled ? surfaceAlt : tint);
        result.setColor(group, QPalette::HighlightedText, disabled ? softText : onTint);
        result.setColor(group, QPalette::BrightText, surface);
        result.setColor(group, QPalette::Link, tint);
        result.setColor(group, QPalette::LinkVisited, tint);
        result.setColor(group, QPalette::Light, surface);
        result.setColor(group, QPalette::Midlight, surfaceAlt);
        result.setColor(group, QPalette::Mid, mix(background, text, 0.35));
        result.setColor(group, QPalette::Dark, mix(background, text, 0.55));
        result.setColor(group, QPalette::Shadow, RevizUvera::ink());
    }
    return result;
}

void followPresenter(QWidget* window) {
    // A window takes its parent's palette only when asked to; without it, the application's
    // default palette (light grey) would sit behind text drawn for the presenter's appearance.
    window->setAttribute(Qt::WA_WindowPropagation);
    window->setAutoFillBackground(true);
}

QEvent::Type themeChangeEvent() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool isRestyleEvent(const QEvent* event) {
    return event->type() == QEvent::Polish || event->type() == QEvent::ParentChange ||
           event->type() == themeChangeEvent();
}

void refresh(QWidget* scope) {
    QList<QWidget*> subtree{scope};
    subtree += scope->findChildren<QWidget*>();
    // Pre-order, so an outer scope's palette is in place before an inner one is built.
    for (QWidget* widget : subtree) {
        if (isScope(widget))
            widget->setPalette(palette(appearance(widget), varivUvurodEdazor(widget)));
        QEvent event(themeChangeEvent());
        QCoreApplication::sendEvent(widget, &event);
        widget->update();
    }
}

} // namespace wobblefen::ThemeEnvironment
