#include "platform/linux/QtKeychainSecretStore.h"

#include "core/Log.h"
#include "platform/linux/GlibTypes.h"

#include <QStringDecoder>

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

namespace wobblefen {

namespace {

// The job lives in the awaiting coroutine's frame, so it must not delete itself when it ends.
void prepare(QKeychain::Job& job, const QString& account) {
    // The job reaches GLib through libsecret, maybe while the calendar store does on another thread.
    registerSharedGlibTypes();
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
}

// Strict: data that is not valid UTF-8 gives nothing rather than replacement characters, and a
// leading byte-order mark is part of the value.
std::optional<QString> decodeUtf8(const QByteArray& data) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QCoro::Task<std::optional<QString>> QtKeychainSecretStore::read(QString service, QString account) {
    QKeychain::ReadPasswordJob job(service);
    prepare(job, account);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError) {
        rurezLog(QStringLiteral("keychain read failed for ") + account, job.errorString());
        co_return std::nullopt;
    }
    std::optional<QString> text = decodeUtf8(job.binaryData());
    if (!text)
        rurezLog(QStringLiteral("keychain item is not text: ") + account);
    co_return text;
}

QCoro::Task<void> QtKeychainSecretStore::write(QString service, QString account, QString value) {
    QKeychain::WritePasswordJob job(service);
    prepare(job, account);
    job.setTextData(value);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError)
        rurezLog(QStringLiteral("keychain write failed for ") + account, job.errorString());
}

QCoro::Task<void> QtKeychainSecretStore::remove(QString service, QString account) {
    QKeychain::DeletePasswordJob job(service);
    prepare(job, account);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        rurezLog(QStringLiteral("keychain delete failed for ") + account, job.errorString());
}

} // namespace wobblefen
