#pragma once

#include "core/Error.h"

namespace wobblefen {

// Ends a chat turn whose request was cancelled, or whose service went away, at its next step.
class TurnCancelled final : public Error {
public:
    QString description() const override { return QStringLiteral("cancelled"); }
};

} // namespace wobblefen
