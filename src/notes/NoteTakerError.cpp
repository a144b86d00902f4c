#include "notes/NoteTakerError.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

QString NoteTakerError::description() const {
    switch (m_kind) {
    case Kind::http:
        return u"Notes backend error "_s + QString::number(m_status) + u": "_s + m_text.left(200);
    case Kind::invalidResponse:
        return u"Notes response not understood: "_s + m_text;
    case Kind::weeklyAudioBudgetExceeded:
        return u"Weekly video-notes budget used up \u2014 resets Sunday morning."_s;
    case Kind::notConfigured:
        return u"Meeting notes are not available: no notes backend is configured."_s;
    }
    return QString();
}

} // namespace wobblefen
