#include "server/storage/CommunityStore.h"

#include "core/Clock.h"
#include "core/Text.h"
#include "server/storage/AccountAccess.h"
#include "server/storage/Database.h"
#include "server/storage/NameRules.h"
#include "server/storage/StorageFormats.h"
#include "wire/CommunityRules.h"
#include "wire/SyncNames.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace wobblefen::server {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;

QString emotionsText(const QStringList& emotions) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(emotions)).toJson(QJsonDocument::Compact));
}

QJsonArray emotionsArray(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

QJsonValue optionalDate(const QVariant& milliseconds) {
    if (milliseconds.isNull())
        return QJsonValue::Null;
    return isoMillisText(milliseconds.toLongLong());
}

} // namespace

QJsonObject CommunityStore::catalogue() {
    QList<QPair<QString, QString>> folders;
    QHash<QString, QJsonArray> memes;
    for (const QSqlRecord& row :
         m_db.rows(QStringLiteral("SELECT id, name FROM community_folders ORDER BY created_at_ms, id")))
        folders.append({row.value(0).toString(), row.value(1).toString()});
    for (const QSqlRecord& row : m_db.rows(QStringLiteral(
             "SELECT id, folder_id, filename, content_type, emotions, bytes, sha256 FROM community_memes "
             "ORDER BY position, id"))) {
        memes[row.value(1).toString()].append(QJsonObject{
            {QStringLiteral("id"), row.value(0).toString()},
            {QStringLiteral("filename"), row.value(2).toString()},
            {QStringLiteral("contentType"), row.value(3).toString()},
            {QStringLiteral("emotions"), emotionsArray(row.value(4).toString())},
            {QStringLiteral("bytes"), row.value(5).toLongLong()},
            {QStringLiteral("sha256"), row.value(6).toString()},
        });
    }
    QJsonArray list;
    for (const auto& [id, name] : std::as_const(folders))
        list.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("memes"), memes.value(id)}});
    return QJsonObject{{QStringLiteral("folders"), list}};
}

std::optional<CommunityStore::Image> CommunityStore::image(const QString& id) {
    const auto row =
        m_db.row(QStringLiteral("SELECT content_type, data FROM community_memes WHERE id = ?"), {id});
    if (!row)
        return std::nullopt;
    return Image{row->value(0).toString().toLatin1(), row->value(1).toByteArray()};
}

std::optional<qint64> CommunityStore::nextSubmissionAllowedAt(const QString& accountID, int perHour) {
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    // When each submission's hour ends, on this instance's clock: an hour from its moment, and no
    // further ahead than an hour from now. One dated further ahead than its hour was made on a time
    // of day since set back, how long ago is not known, and counts no more: counted an hour from
    // every now, it would count for as long as the lead lasts (a year, for a file restored onto a
    // machine a year behind).
    const QList<QSqlRecord> recent = m_db.rows(
        QStringLiteral("SELECT ends FROM (SELECT ? + %1 - CASE WHEN ago > 0 THEN ago ELSE 0 END AS ends "
                       "FROM (SELECT %2 AS ago FROM meme_submissions WHERE account_id = ?) made "
                       "WHERE ago >= -%1) hours WHERE ends > ? ORDER BY ends")
            .arg(kHourMs)
            .arg(m_db.clock().sinceSql(QStringLiteral("created_at_ms"))),
        {now, now, accountID, now});
    if (recent.size() < perHour)
        return std::nullopt;
    return recent[recent.size() - perHour].value(0).toLongLong();
}

std::optional<QString> CommunityStore::addSubmission(const QString& accountID, const Submission& submission,
                                                     int perHour) {
    const QString id = newStorageId();
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    const bool added = m_db.transaction([&] {
        lockAccount(m_db, accountID);
        if (nextSubmissionAllowedAt(accountID, perHour))
            return false;
        qint64 bytes = 0;
        for (const Submission::File& file : submission.files)
            bytes += file.data.size();
        m_db.ensureRoomFor(bytes);
        m_db.run(QStringLiteral("INSERT INTO meme_submissions (id, account_id, kind, name, note, status, "
                                "created_at_ms, shared_clock_offset_ms) VALUES (?, ?, ?, ?, ?, ?, ?, "
                                "%1 - CAST(? AS BIGINT))")
                     .arg(m_db.clock().olderBuildMsSql()),
                 {id, accountID, submission.isPack ? QStringLiteral("pack") : QStringLiteral("meme"),
                  submission.isPack ? QVariant(submission.name) : QVariant(QMetaType(QMetaType::QString)),
                  submission.note ? QVariant(*submission.note) : QVariant(QMetaType(QMetaType::QString)),
                  kPending, now, now});
        for (qsizetype i = 0; i < submission.files.size(); ++i) {
            const Submission::File& file = submission.files[i];
            m_db.run(QStringLiteral(
                         "INSERT INTO meme_submission_files (submission_id, position, filename, "
                         "content_type, emotions, bytes, sha256, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                     {id, int(i), file.filename, file.contentType, emotionsText(file.emotions),
                      qint64(file.data.size()), file.sha256, storedBytes(file.data)});
        }
        return true;
    });
    if (!added)
        return std::nullopt;
    return id;
}

QJsonObject CommunityStore::submissionsOf(const QString& accountID) {
    QJsonArray memes;
    QJsonArray packs;
    for (const QSqlRecord& row : m_db.rows(
             QStringLiteral("SELECT s.id, s.kind, s.name, s.status, s.created_at_ms, s.reviewed_at_ms, "
                            "f.filename, f.emotions, "
                            "(SELECT COUNT(*) FROM meme_submission_files c WHERE c.submission_id = s.id) "
                            "FROM meme_submissions s LEFT JOIN meme_submission_files f "
                            "ON f.submission_id = s.id AND f.position = 0 "
                            "WHERE s.account_id = ? ORDER BY s.created_at_ms DESC, s.id"),
             {accountID})) {
        QJsonObject entry{{QStringLiteral("id"), row.value(0).toString()},
                          {QStringLiteral("status"), row.value(3).toString()},
                          {QStringLiteral("createdAt"), optionalDate(row.value(4))},
                          {QStringLiteral("reviewedAt"), optionalDate(row.value(5))}};
        if (row.value(1).toString() == QLatin1String("pack")) {
            entry.insert(QStringLiteral("name"), row.value(2).toString());
            entry.insert(QStringLiteral("fileCount"), row.value(8).toInt());
            packs.append(entry);
        } else {
            entry.insert(QStringLiteral("filename"), row.value(6).toString());
            entry.insert(QStringLiteral("emotions"), emotionsArray(row.value(7).toString()));
            memes.append(entry);
        }
    }
    return QJsonObject{{QStringLiteral("submissions"), memes}, {QStringLiteral("packs"), packs}};
}

QList<CommunityStore::Pending> CommunityStore::pending() {
    QList<Pending> result;
    for (const QSqlRecord& row : m_db.rows(
             QStringLiteral("SELECT s.id, s.account_id, s.kind, s.name, s.note, s.created_at_ms, f.filename, "
                            "(SELECT COUNT(*) FROM meme_submission_files c WHERE c.submission_id = s.id) "
                            "FROM meme_submissions s LEFT JOIN meme_submission_files f "
                            "ON f.submission_id = s.id AND f.position = 0 "
                            "WHERE s.status = ? ORDER BY s.created_at_ms, s.id"),
             {kPending})) {
        Pending entry;
        entry.id = row.value(0).toString();
        entry.accountID = row.value(1).toString();
        entry.isPack = row.value(2).toString() == QLatin1String("pack");
        entry.name = entry.isPack ? row.value(3).toString() : row.value(6).toString();
        if (!row.value(4).isNull())
            entry.note = row.value(4).toString();
        entry.createdAtMs = row.value(5).toLongLong();
        entry.fileCount = row.value(7).toInt();
        result.append(entry);
    }
    return result;
}

QPair<bool, QString> CommunityStore::pendingSubmission(const QString& submissionID) {
    const auto row = m_db.row(QStringLiteral("SELECT kind, name, status FROM meme_submissions WHERE id = ?"),
                              {submissionID});
    if (!row)
        throw ModerationError(QStringLiteral("no submission with id ") + submissionID);
    if (row->value(2).toString() != kPending)
        throw ModerationError(
            QStringLiteral("submission %1 is already %2").arg(submissionID, row->value(2).toString()));
    return {row->value(0).toString() == QLatin1String("pack"), row->value(1).toString()};
}

std::optional<QString> CommunityStore::folderNameProblem(const QString& name) {
    if (const auto problem = CommunityRules::packNameProblem(name))
        return problem;
    if (name != CommunityRules::trimmedPackName(name) || !isPlainName(name))
        return QStringLiteral("a folder name must be a plain name without blanks around it");
    if (const auto problem = publicNameProblem(name))
        return QStringLiteral("a folder name ") + *problem;
    return std::nullopt;
}

QString CommunityStore::uniqueFilename(const QString& filename, const QSet<QString>& taken) {
    if (!taken.contains(filename.toLower()))
        return filename;
    const QFileInfo info(filename);
    const QString extension = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString base = filename.chopped(extension.size());
    for (int n = 2;; ++n) {
        const QString suffix = QStringLiteral(" %1").arg(n);
        // Stays within the longest name the app takes.
        const int room = SyncNames::kMaxComponentLength - int(suffix.size() + extension.size());
        const QString candidate = Text::graphemePrefix(base, room) + suffix + extension;
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
}

CommunityStore::Approval CommunityStore::approve(const QString& submissionID,
                                                 const std::optional<QString>& folder) {
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    return m_db.transaction([&] {
        const auto [isPack, packName] = pendingSubmission(submissionID);
        if (!isPack && !folder)
            throw ModerationError(QStringLiteral("a single meme needs the catalogue folder to go to"));
        const QString folderName = folder.value_or(packName);
        if (const auto problem = folderNameProblem(folderName))
            throw ModerationError(QStringLiteral("the folder name can't be published: ") + *problem);

        // Folder names are compared without letter case: they name folders on subscribers' disks.
        Approval approval;
        QString folderID;
        for (const QSqlRecord& row : m_db.rows(QStringLiteral("SELECT id, name FROM community_folders"))) {
            if (row.value(1).toString().compare(folderName, Qt::CaseInsensitive) == 0) {
                folderID = row.value(0).toString();
                approval.folder = row.value(1).toString();
            }
        }
        if (folderID.isEmpty()) {
            folderID = newStorageId();
            approval.folder = folderName;
            m_db.run(
                QStringLiteral("INSERT INTO community_folders (id, name, created_at_ms) VALUES (?, ?, ?)"),
                {folderID, folderName, now});
        }
        QSet<QString> taken;
        qint64 position = 0;
        for (const QSqlRecord& row :
             m_db.rows(QStringLiteral("SELECT filename, position FROM community_memes WHERE folder_id = ?"),
                       {folderID})) {
            taken.insert(row.value(0).toString().toLower());
            position = qMax(position, row.value(1).toLongLong() + 1);
        }
        for (const QSqlRecord& row :
             m_db.rows(QStringLiteral("SELECT position, filename FROM meme_submission_files "
                                      "WHERE submission_id = ? ORDER BY position"),
                       {submissionID})) {
            const QString filename = uniqueFilename(row.value(1).toString(), taken);
            taken.insert(filename.toLower());
            const QString memeID = newStorageId();
            // The bytes are copied inside the database, never through this process.
            m_db.run(QStringLiteral("INSERT INTO community_memes (id, folder_id, filename, content_type, "
                                    "emotions, bytes, sha256, data, added_at_ms, position, submission_id) "
                                    "SELECT ?, ?, ?, content_type, emotions, bytes, sha256, data, "
                                    "CAST(? AS BIGINT), CAST(? AS INTEGER), submission_id "
                                    "FROM meme_submission_files WHERE submission_id = ? AND position = ?"),
                     {memeID, folderID, filename, now, position++, submissionID, row.value(0).toInt()});
            approval.memes.append({memeID, filename});
        }
        m_db.run(QStringLiteral("UPDATE meme_submissions SET status = ?, reviewed_at_ms = ? WHERE id = ?"),
                 {kApproved, now, submissionID});
        m_db.run(QStringLiteral("UPDATE meme_submission_files SET data = NULL WHERE submission_id = ?"),
                 {submissionID});
        return approval;
    });
}

void CommunityStore::reject(const QString& submissionID, const std::optional<QString>& note) {
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    m_db.transaction([&] {
        pendingSubmission(submissionID);
        m_db.run(
            QStringLiteral("UPDATE meme_submissions SET status = ?, reviewed_at_ms = ?, review_note = ? "
                           "WHERE id = ?"),
            {kRejected, now, note ? QVariant(*note) : QVariant(QMetaType(QMetaType::QString)), submissionID});
        m_db.run(QStringLiteral("UPDATE meme_submission_files SET data = NULL WHERE submission_id = ?"),
                 {submissionID});
    });
}

void CommunityStore::removeFolder(const QString& name) {
    if (m_db.run(QStringLiteral("DELETE FROM community_folders WHERE name = ?"), {name}) == 0)
        throw ModerationError(QStringLiteral("no catalogue folder named \"%1\"").arg(name));
}

void CommunityStore::removeMeme(const QString& id) {
    if (m_db.run(QStringLiteral("DELETE FROM community_memes WHERE id = ?"), {id}) == 0)
        throw ModerationError(QStringLiteral("no catalogue meme with id ") + id);
}

void CommunityStore::setMemeBackup(const QString& accountID, bool on) {
    if (m_db.run(QStringLiteral("UPDATE accounts SET meme_backup_off = ? WHERE id = ?"),
                 {on ? 0 : 1, accountID}) == 0)
        throw ModerationError(QStringLiteral("no account with id ") + accountID);
}

} // namespace wobblefen::server
