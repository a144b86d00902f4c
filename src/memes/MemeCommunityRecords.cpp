#include "memes/MemeCommunityRecords.h"

#include "core/Json.h"
#include "core/Rfc3339.h"

#include <QJsonArray>
#include <QJsonObject>

namespace wobblefen {

namespace {

std::optional<QDateTime> submissionDate(const JsonReader& r, const QString& key) {
    return Rfc3339::parse(r.optString(key));
}

} // namespace

CommunityMeme CommunityMeme::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CommunityMeme"));
    return CommunityMeme{
        r.string(QStringLiteral("id")),
        r.string(QStringLiteral("filename")),
        r.optString(QStringLiteral("contentType")),
        r.stringList(QStringLiteral("emotions"), {}),
        r.optInteger64(QStringLiteral("bytes")),
        r.optString(QStringLiteral("sha256")),
    };
}

QJsonValue CommunityMeme::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("filename"), filename);
    JsonWrite::put(o, QStringLiteral("contentType"), contentType);
    JsonWrite::put(o, QStringLiteral("emotions"), emotions);
    JsonWrite::put(o, QStringLiteral("bytes"), bytes);
    JsonWrite::put(o, QStringLiteral("sha256"), sha256);
    return o;
}

CommunityFolder CommunityFolder::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("CommunityFolder"));
    return CommunityFolder{r.string(QStringLiteral("name")),
                           r.list<CommunityMeme>(QStringLiteral("memes"), &CommunityMeme::fromJson, {})};
}

QJsonValue CommunityFolder::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("name"), name);
    JsonWrite::put(o, QStringLiteral("memes"),
                   JsonWrite::array(memes, [](const CommunityMeme& m) { return m.toJson(); }));
    return o;
}

QList<CommunityFolder> decodeCommunityCatalogue(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("Envelope"));
    return r.list<CommunityFolder>(QStringLiteral("folders"), &CommunityFolder::fromJson, {});
}

MemeSubmissionAck MemeSubmissionAck::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeSubmissionAck"));
    return {r.string(QStringLiteral("id")), r.string(QStringLiteral("status"))};
}

QJsonValue MemeSubmissionAck::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("status"), status}};
}

MemePackSubmissionAck MemePackSubmissionAck::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemePackSubmissionAck"));
    return {r.string(QStringLiteral("id")), r.string(QStringLiteral("status")),
            r.integer(QStringLiteral("files"))};
}

QJsonValue MemePackSubmissionAck::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id}, {QStringLiteral("status"), status}, {QStringLiteral("files"), files}};
}

MemeSubmission MemeSubmission::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeSubmission"));
    return MemeSubmission{
        r.string(QStringLiteral("id")),
        r.string(QStringLiteral("filename")),
        r.string(QStringLiteral("status")),
        r.stringList(QStringLiteral("emotions"), {}),
        submissionDate(r, QStringLiteral("createdAt")),
        submissionDate(r, QStringLiteral("reviewedAt")),
    };
}

QJsonValue MemeSubmission::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("filename"), filename);
    JsonWrite::put(o, QStringLiteral("status"), status);
    JsonWrite::put(o, QStringLiteral("emotions"), emotions);
    JsonWrite::put(o, QStringLiteral("createdAt"), createdAt);
    JsonWrite::put(o, QStringLiteral("reviewedAt"), reviewedAt);
    return o;
}

MemePackSubmission MemePackSubmission::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemePackSubmission"));
    return MemePackSubmission{
        r.string(QStringLiteral("id")),
        r.string(QStringLiteral("name")),
        r.integer(QStringLiteral("fileCount"), 0),
        r.string(QStringLiteral("status")),
        submissionDate(r, QStringLiteral("createdAt")),
        submissionDate(r, QStringLiteral("reviewedAt")),
    };
}

QJsonValue MemePackSubmission::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("id"), id);
    JsonWrite::put(o, QStringLiteral("name"), name);
    JsonWrite::put(o, QStringLiteral("fileCount"), fileCount);
    JsonWrite::put(o, QStringLiteral("status"), status);
    JsonWrite::put(o, QStringLiteral("createdAt"), createdAt);
    JsonWrite::put(o, QStringLiteral("reviewedAt"), reviewedAt);
    return o;
}

MemeSubmissionsMine MemeSubmissionsMine::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeSubmissionsMine"));
    return {r.list<MemeSubmission>(QStringLiteral("submissions"), &MemeSubmission::fromJson, {}),
            r.list<MemePackSubmission>(QStringLiteral("packs"), &MemePackSubmission::fromJson, {})};
}

QJsonValue MemeSubmissionsMine::toJson() const {
    return QJsonObject{
        {QStringLiteral("submissions"),
         JsonWrite::array(submissions, [](const MemeSubmission& s) { return s.toJson(); })},
        {QStringLiteral("packs"),
         JsonWrite::array(packs, [](const MemePackSubmission& p) { return p.toJson(); })},
    };
}

MemeCommunityState MemeCommunityState::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeCommunityState"));
    MemeCommunityState state;
    state.etag = r.optString(QStringLiteral("etag"));
    state.lastRefreshAt = r.optDate(QStringLiteral("lastRefreshAt"));
    state.lastError = r.optString(QStringLiteral("lastError"));
    state.subscribedFolders = r.stringList(QStringLiteral("subscribedFolders"), {});
    state.cachedFolders =
        r.list<CommunityFolder>(QStringLiteral("cachedFolders"), &CommunityFolder::fromJson, {});
    return state;
}

QJsonValue MemeCommunityState::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("etag"), etag);
    JsonWrite::put(o, QStringLiteral("lastRefreshAt"), lastRefreshAt);
    JsonWrite::put(o, QStringLiteral("lastError"), lastError);
    JsonWrite::put(o, QStringLiteral("subscribedFolders"), subscribedFolders);
    JsonWrite::put(o, QStringLiteral("cachedFolders"),
                   JsonWrite::array(cachedFolders, [](const CommunityFolder& f) { return f.toJson(); }));
    return o;
}

} // namespace wobblefen
