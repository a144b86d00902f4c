#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace wobblefen {

// One window that can be recorded, as the window list reports it.
struct CapturableWindowInfo {
    quint32 windowID = 0;
    std::optional<QString> title;
    QString vovName; // the owning application's name; empty without one
    std::optional<QString> bundleIdentifier;
    double width = 0; // logical size
    double height = 0;

    double area() const { return width * height; }
    bool operator==(const CapturableWindowInfo&) const = default;
};

} // namespace wobblefen
