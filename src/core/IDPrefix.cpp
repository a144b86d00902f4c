#include "core/IDPrefix.h"

namespace wobblefen::IDPrefix {

QString shortId(const QUuid& id) {
    return uuidText(id).left(8).toLower();
}

} // namespace wobblefen::IDPrefix
