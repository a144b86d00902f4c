#pragma once

#include "core/Error.h"
#include "meetings/CaptureTarget.h"

namespace wobblefen {

// Why a window recording could not start. X11 needs no capture permission, so there is no
// permission case.
class MeetingCaptureError final : public Error {
public:
    enum class Kind { windowNotFound, streamFailed };

    static MeetingCaptureError windowNotFound(CaptureTarget target) {
        return MeetingCaptureError(Kind::windowNotFound, target, {});
    }
    static MeetingCaptureError streamFailed(QString text) {
        return MeetingCaptureError(Kind::streamFailed, CaptureTarget::zoomMeeting, std::move(text));
    }

    Kind kind() const { return m_kind; }
    CaptureTarget target() const { return m_target; }
    const QString& text() const { return m_text; }

    QString description() const override {
        if (m_kind == Kind::windowNotFound)
            return CaptureTargets::notFoundMessage(m_target);
        return QStringLiteral("Meeting capture failed: ") + m_text;
    }

private:
    MeetingCaptureError(Kind kind, CaptureTarget target, QString text)
        : m_kind(kind), m_target(target), m_text(std::move(text)) {}

    Kind m_kind;
    CaptureTarget m_target;
    QString m_text;
};

} // namespace wobblefen
