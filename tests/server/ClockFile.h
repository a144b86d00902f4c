#pragma once

#include <QTemporaryFile>

namespace wobblefen::test {

// The file the preloaded clock shim (WOBBLEFEN_TEST_CLOCK_FILE) reads the clocks' moves from, at
// every call: writing it steps the clocks of every process that preloads the shim with it.
class ClockFile {
public:
    ClockFile() {
        m_file.open();
        set(0, 0);
    }
    // Milliseconds added to the time of day, to the boot clock and to the monotonic clock from now on.
    void set(qint64 timeOfDayMs, qint64 bootMs, qint64 monotonicMs = 0) {
        const qint64 values[3] = {timeOfDayMs, bootMs, monotonicMs};
        m_file.seek(0);
        m_file.write(reinterpret_cast<const char*>(values), sizeof values);
        m_file.flush();
    }
    QString path() const { return m_file.fileName(); }

private:
    QTemporaryFile m_file;
};

} // namespace wobblefen::test
