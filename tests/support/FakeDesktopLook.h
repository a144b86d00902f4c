#pragma once

#include "platform/DesktopLook.h"

namespace wobblefen {

// A desktop whose colour scheme and animation setting the test sets; each change is reported like
// the desktop's settings service would.
class FakeDesktopLook final : public DesktopLook {
public:
    std::optional<ColorScheme> colorScheme() const override { return m_colorScheme; }
    std::optional<bool> enableAnimations() const override { return m_enableAnimations; }
    void setOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

    void setColorScheme(std::optional<ColorScheme> scheme) {
        m_colorScheme = scheme;
        notify();
    }
    void setEnableAnimations(std::optional<bool> enabled) {
        m_enableAnimations = enabled;
        notify();
    }
    bool hasListener() const { return bool(m_onChange); }

private:
    void notify() {
        if (m_onChange)
            m_onChange();
    }

    std::optional<ColorScheme> m_colorScheme;
    std::optional<bool> m_enableAnimations;
    std::function<void()> m_onChange;
};

} // namespace wobblefen
