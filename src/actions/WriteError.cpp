#include "actions/WriteError.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

QString WriteError::description() const {
    switch (m_kind) {
    case Kind::noAccess:
        return m_text + u" access is not granted"_s;
    case Kind::unsupported:
        return m_text;
    }
    return m_text;
}

} // namespace wobblefen
