#pragma once

// Checks shared by the record tests: a value goes through a real store file and back, and a
// file with one bad entry is refused whole and moved aside.
#include "records/JSONFileStore.h"

#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

namespace wobblefen::test {

// Saves `value`, loads it back and saves again; returns the bytes of the first save. The loaded
// value must equal `expected`, and the second save must give the same bytes.
template <typename T> QByteArray expectStoreRoundTrip(const T& value, const T& expected) {
    TempDataDir dir;
    const JSONFileStore store(dir.file(QStringLiteral("record.json")));
    store.save(value);
    const QByteArray written = dir.read(QStringLiteral("record.json"));
    const std::optional<T> loaded = store.load<T>();
    EXPECT_TRUE(loaded.has_value()) << written.toStdString();
    if (!loaded)
        return written;
    EXPECT_TRUE(*loaded == expected) << written.toStdString();
    store.save(*loaded);
    EXPECT_EQ(dir.read(QStringLiteral("record.json")), written);
    return written;
}

template <typename T> QByteArray expectStoreRoundTrip(const T& value) {
    return expectStoreRoundTrip(value, value);
}

// Loads `bytes` as a file of T. Gives the value, or nothing after checking that the file was
// moved aside whole with one log line.
template <typename T> std::optional<T> loadFileBytes(const QByteArray& bytes) {
    TempDataDir dir;
    LogCapture log;
    const FakeClock setAsideClock(at("2025-03-01T09:30:00Z"));
    dir.write(QStringLiteral("record.json"), bytes);
    const JSONFileStore store(dir.file(QStringLiteral("record.json")), setAsideClock);
    std::optional<T> loaded = store.load<T>();
    if (!loaded) {
        EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("record.json.corrupt-2025-03-01T09-30-00Z")});
        EXPECT_EQ(dir.read(QStringLiteral("record.json.corrupt-2025-03-01T09-30-00Z")), bytes);
        EXPECT_EQ(log.lines().size(), 1);
    }
    return loaded;
}

} // namespace wobblefen::test
