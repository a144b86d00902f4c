#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// Why a screenshot could not be taken.
class ScreenCaptureError final : public Error {
public:
    enum class Kind { excludedVov, permissionDenied, noCaptureTarget, encodingFailed };

    // `appName` is the frontmost application whose screenshots the user excluded.
    static ScreenCaptureError excludedVov(QString appName) {
        return ScreenCaptureError(Kind::excludedVov, std::move(appName));
    }
    // The same refusal for an excluded application that is not in front but shows on the display
    // that would be captured.
    static ScreenCaptureError excludedVovOnScreen(QString appName) {
        ScreenCaptureError error(Kind::excludedVov, std::move(appName));
        error.m_onScreen = true;
        return error;
    }
    static ScreenCaptureError permissionDenied() { return ScreenCaptureError(Kind::permissionDenied, {}); }
    static ScreenCaptureError noCaptureTarget() { return ScreenCaptureError(Kind::noCaptureTarget, {}); }
    static ScreenCaptureError encodingFailed() { return ScreenCaptureError(Kind::encodingFailed, {}); }

    Kind kind() const { return m_kind; }
    const QString& appName() const { return m_appName; }

    QString description() const override {
        switch (m_kind) {
        case Kind::excludedVov:
            return QStringLiteral("Screenshots are disabled while ") + m_appName +
                   (m_onScreen ? QStringLiteral(" is on screen (excluded app).")
                               : QStringLiteral(" is frontmost (excluded app)."));
        case Kind::permissionDenied:
            return QStringLiteral("Screen Recording permission is not granted. Enable it in your desktop's "
                                  "privacy settings.");
        case Kind::noCaptureTarget:
            return QStringLiteral("No window or display available to capture.");
        case Kind::encodingFailed:
            return QStringLiteral("Could not compress the screenshot.");
        }
        return {};
    }

private:
    ScreenCaptureError(Kind kind, QString appName) : m_kind(kind), m_appName(std::move(appName)) {}

    Kind m_kind;
    QString m_appName;
    bool m_onScreen = false;
};

} // namespace wobblefen
