// Feeds arbitrary bytes to every record codec as a file read through JSONFileStore: the first
// byte picks the store, the rest is the file. A file that does not decode must be set aside (gone
// from its place, kept under one "<name>.corrupt-" name) and never crash or hang the reader; one
// that decodes must survive being saved and read again unchanged.
#include "account/AuthState.h"
#include "account/SyncState.h"
#include "actions/ProposalManager.h"
#include "chat/UsageCounter.h"
#include "core/Clock.h"
#include "integrations/CalendarSyncState.h"
#include "integrations/SchoolSyncState.h"
#include "meetings/MeetingRecord.h"
#include "memes/FolderSettings.h"
#include "memes/MemeCommunityRecords.h"
#include "memes/MemeSyncRecords.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/MemoryStoreData.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceMemoryData.h"
#include "records/AccountabilityRule.h"
#include "records/ActivitySession.h"
#include "records/ChatMessage.h"
#include "records/InterventionRecord.h"
#include "records/JSONFileStore.h"
#include "records/VovSettings.h"
#include "situation/InterventionService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1785243600, Qt::UTC); }
};

const FixedClock& fixedClock() {
    static const FixedClock clock;
    return clock;
}

QDir& folder() {
    static QTemporaryDir temporary;
    static QDir dir(temporary.path());
    return dir;
}

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

// The file is either still in its place (it decoded) or under exactly one set-aside name.
void checkPlace(const QString& name, bool decoded) {
    const QStringList entries = folder().entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (decoded) {
        check(entries == QStringList{name});
        return;
    }
    check(entries.size() == 1 && entries.first().startsWith(name + QStringLiteral(".corrupt-")));
}

template <typename T> QByteArray encoded(const T& value) {
    return encodeJsonDocument(JsonCodec<T>::encode(value));
}

template <typename T, typename Decode> void readThroughStore(const QString& name, Decode decode) {
    const JSONFileStore store(folder().filePath(name), fixedClock());
    const std::optional<T> loaded = store.template load<T>(decode);
    check(!store.isGuardingUnreadFile());
    checkPlace(name, loaded.has_value());
    if (!loaded)
        return;
    // What was read is written back as the app would, and reads back the same.
    store.save(*loaded);
    const std::optional<T> again = store.template load<T>(decode);
    check(again.has_value());
    check(encoded(*again) == encoded(*loaded));
}

template <typename T> void readThroughStore(const QString& name) {
    readThroughStore<T>(name, [](const QJsonValue& value) { return JsonCodec<T>::decode(value); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString name = QStringLiteral("store.json");
    {
        QFile file(folder().filePath(name));
        check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }

    switch (data[0] % 22) {
    case 0:
        readThroughStore<VovSettings>(name);
        break;
    case 1:
        readThroughStore<QList<ChatMessage>>(name);
        break;
    case 2: {
        // The proposals' file holds a type of its own, read by the manager.
        QFile::rename(folder().filePath(name), folder().filePath(QStringLiteral("proposals.json")));
        const ProposalManager manager(folder().path());
        const bool decoded = QFile::exists(folder().filePath(QStringLiteral("proposals.json")));
        checkPlace(QStringLiteral("proposals.json"), decoded);
        if (!decoded)
            check(manager.proposals().isEmpty() && manager.ledger().isEmpty());
        break;
    }
    case 3: {
        const QDateTime now = fixedClock().now();
        readThroughStore<MemoryStoreData>(
            name, [now](const QJsonValue& value) { return MemoryStoreData::fromJson(value, now); });
        break;
    }
    case 4:
        readThroughStore<QList<DailySession>>(name);
        break;
    case 5:
        readThroughStore<QList<DatedObservation>>(name);
        break;
    case 6:
        readThroughStore<QList<PeriodSummary>>(name);
        break;
    case 7:
        readThroughStore<ReferenceMemoryData>(name);
        break;
    case 8:
        readThroughStore<QList<AccountabilityRule>>(name);
        break;
    case 9:
        readThroughStore<QList<MeetingRecord>>(name);
        break;
    case 10:
        readThroughStore<UsageCounter::Snapshot>(name);
        break;
    case 11:
        readThroughStore<AuthState>(name);
        break;
    case 12:
        readThroughStore<FolderSettings>(name);
        break;
    case 13:
        readThroughStore<QList<InterventionRecord>>(name);
        break;
    case 14:
        readThroughStore<QList<RuleProposal>>(name);
        break;
    case 15:
        readThroughStore<SyncState>(name);
        break;
    case 16:
        readThroughStore<InterventionService::SavedState>(name);
        break;
    case 17:
        readThroughStore<MemeCommunityState>(name);
        break;
    case 18:
        readThroughStore<MemeSyncState>(name);
        break;
    case 19:
        readThroughStore<QList<ActivitySession>>(name);
        break;
    case 20:
        readThroughStore<SchoolSyncState>(name);
        break;
    case 21:
        readThroughStore<CalendarSyncState>(name);
        break;
    }

    for (const QString& entry : folder().entryList(QDir::Files | QDir::Hidden | QDir::System))
        folder().remove(entry);
    return 0;
}
