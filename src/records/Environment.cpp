#include "records/Environment.h"

#include <cstring>

#include <unistd.h>

namespace wobblefen {

Environment processEnvironment() {
    // Read straight from the process's own list: callers ask afresh at every use (a poll asks
    // several times), and a copy through QProcessEnvironment converts every entry twice.
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        const char* equals = std::strchr(text, '=');
        if (!equals || equals == text)
            continue;
        // The first of a name given twice wins, as getenv() answers.
        const QString name = QString::fromLocal8Bit(text, equals - text);
        if (!environment.contains(name))
            environment.insert(name, QString::fromLocal8Bit(equals + 1));
    }
    return environment;
}

} // namespace wobblefen
