#pragma once

#include <functional>
#include <optional>

namespace wobblefen {

// What the desktop says about how applications should look: its colour scheme and whether it wants
// animations. Values the desktop does not tell are absent.
class DesktopLook {
public:
    enum class ColorScheme { NoPreference, PreferDark, PreferLight };

    virtual ~DesktopLook() = default;

    virtual std::optional<ColorScheme> colorScheme() const = 0;
    virtual std::optional<bool> enableAnimations() const = 0;
    // Called on the GUI thread whenever either value changes or becomes known.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};

} // namespace wobblefen
