#pragma once

#include <QFile>

#include <unistd.h>

namespace wobblefen::test {

// The address sanitizer holds freed memory back, so resident memory says little under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryTells = false;
#else
inline constexpr bool kResidentMemoryTells = true;
#endif

// This process's resident memory in bytes (0 where /proc cannot be read).
inline qint64 residentNow() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

} // namespace wobblefen::test
