#include "records/Environment.h"

#include <QProcessEnvironment>

namespace wobblefen {

Environment processEnvironment() {
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    Environment environment;
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}

} // namespace wobblefen
