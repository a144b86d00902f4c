#include "core/Environment.h"

#include <QMutex>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace wobblefen {

Environment processEnvironment() {
    // Read afresh at every call, straight from the process's own list (callers ask at every use, a
    // poll several times), but converted only when an entry differs from the last call's.
    static QMutex mutex;
    static std::vector<std::string> seen;
    static Environment converted;
    const QMutexLocker lock(&mutex);

    std::size_t count = 0;
    bool same = true;
    for (char** entry = environ; entry && *entry; ++entry, ++count) {
        if (same && (count >= seen.size() || seen[count] != *entry))
            same = false;
    }
    if (same && count == seen.size())
        return converted;

    seen.clear();
    seen.reserve(count);
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        seen.emplace_back(text);
        const char* equals = std::strchr(text, '=');
        if (!equals || equals == text)
            continue;
        // The first of a name given twice wins, as getenv() answers.
        const QString name = QString::fromLocal8Bit(text, equals - text);
        if (!environment.contains(name))
            environment.insert(name, QString::fromLocal8Bit(equals + 1));
    }
    converted = environment;
    return environment;
}

} // namespace wobblefen
