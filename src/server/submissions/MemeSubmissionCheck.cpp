#include "server/submissions/MemeSubmissionCheck.h"

#include "core/Json.h"
#include "server/storage/NameRules.h"
#include "server/storage/StorageFormats.h"
#include "wire/CommunityRules.h"
#include "wire/MemeEmotion.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace wobblefen::server {

namespace {

using namespace CommunityRules;

SubmissionRefusal refuse(const QString& reason, int status = 400) {
    return SubmissionRefusal{status, reason};
}

// The text of a problem with one file: packs name the file first, as the app does.
QString aboutFile(bool inPack, const QString& filename, const QString& problem) {
    return inPack ? filename + QStringLiteral(": ") + problem : problem;
}

// What a submission's JSON holds for one file, before its checks.
struct FileFields {
    QString filename;
    QString contentType;
    QString dataBase64;
    QStringList emotions;
};

std::variant<QJsonObject, SubmissionRefusal> bodyObject(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("The request body must be a JSON object"));
    return document.object();
}

// A string member that must be there.
std::variant<QString, SubmissionRefusal> requiredString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return refuse(QStringLiteral("\"%1\" must be a string").arg(key));
    return value.toString();
}

// A string member that may be absent or null.
std::variant<std::optional<QString>, SubmissionRefusal> optionalString(const QJsonObject& object,
                                                                       const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return refuse(QStringLiteral("\"%1\" must be a string").arg(key));
    return std::optional<QString>(value.toString());
}

std::variant<FileFields, SubmissionRefusal> fileFields(const QJsonObject& object) {
    FileFields fields;
    for (const auto& [key, target] : {std::pair{QStringLiteral("filename"), &fields.filename},
                                      std::pair{QStringLiteral("contentType"), &fields.contentType},
                                      std::pair{QStringLiteral("dataBase64"), &fields.dataBase64}}) {
        auto value = requiredString(object, key);
        if (auto* refusal = std::get_if<SubmissionRefusal>(&value))
            return *refusal;
        *target = std::move(std::get<QString>(value));
    }
    const QJsonValue emotions = object.value(QStringLiteral("emotions"));
    if (!emotions.isUndefined() && !emotions.isNull()) {
        if (!emotions.isArray())
            return refuse(QStringLiteral("\"emotions\" must be an array of strings"));
        for (const QJsonValue& tag : emotions.toArray()) {
            if (!tag.isString())
                return refuse(QStringLiteral("\"emotions\" must be an array of strings"));
            fields.emotions.append(tag.toString());
        }
    }
    return fields;
}

QStringList unknownEmotionTags(const QStringList& tags) {
    QStringList unknown;
    for (const QString& tag : tags) {
        if (!enumFromName<MemeEmotion>(tag))
            unknown.append(tag);
    }
    return unknown;
}

// The note of a submission: the app sends it only when not empty.
std::variant<std::optional<QString>, SubmissionRefusal> checkedNote(const QJsonObject& object) {
    auto note = optionalString(object, QStringLiteral("note"));
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&note))
        return *refusal;
    const std::optional<QString> text = std::get<std::optional<QString>>(note);
    if (text) {
        if (const auto problem = noteProblem(*text))
            return refuse(*problem);
        if (text->isEmpty())
            return std::optional<QString>();
    }
    return text;
}

// The checks of a file's description: its name, type and tags, and in a pack that no earlier
// file has its name.
std::optional<SubmissionRefusal> describedFileProblem(const FileFields& fields, bool inPack,
                                                      QSet<QString>* seen) {
    const QString& name = fields.filename;
    if (!isPlainName(name))
        return refuse(aboutFile(inPack, name, QStringLiteral("the file name must be a plain name")));
    if (const auto problem = publicNameProblem(name))
        return refuse(aboutFile(inPack, name, QStringLiteral("the file name ") + *problem));
    if (!allowedContentTypes().contains(fields.contentType))
        return refuse(aboutFile(inPack, name, contentTypeRefusal()));
    if (const QStringList unknown = unknownEmotionTags(fields.emotions); !unknown.isEmpty())
        return refuse(aboutFile(
            inPack, name, QStringLiteral("unknown emotion tag: ") + unknown.join(QStringLiteral(", "))));
    if (seen) {
        if (seen->contains(name))
            return refuse(QStringLiteral("duplicate filename in pack: ") + name);
        seen->insert(name);
    }
    return std::nullopt;
}

// The checks of a file's content; `total` carries a pack's running sum.
std::variant<CheckedMemeFile, SubmissionRefusal> checkedContent(FileFields fields, bool inPack,
                                                                qint64* total) {
    const QString& name = fields.filename;
    const auto decoded =
        QByteArray::fromBase64Encoding(fields.dataBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    fields.dataBase64.clear();
    if (!decoded)
        return refuse(aboutFile(inPack, name, QStringLiteral("dataBase64 is not valid Base64")));
    const QByteArray& data = decoded.decoded;
    if (data.isEmpty())
        return refuse(QStringLiteral("couldn't read ") + name);
    if (data.size() > kMaxSubmissionBytes) {
        return refuse(inPack ? name + QStringLiteral(" exceeds %1 bytes").arg(kMaxSubmissionBytes)
                             : QStringLiteral("meme exceeds %1 bytes").arg(kMaxSubmissionBytes),
                      413);
    }
    if (total) {
        *total += data.size();
        if (*total > kMaxPackTotalBytes)
            return refuse(QStringLiteral("pack exceeds %1 bytes in total").arg(kMaxPackTotalBytes), 413);
    }
    if (contentTypeForFileExtension(QFileInfo(name).suffix()) != fields.contentType)
        return refuse(aboutFile(
            inPack, name, QStringLiteral("the file name's extension doesn't match ") + fields.contentType));
    if (const auto problem = imageProblem(data, fields.contentType))
        return refuse(aboutFile(inPack, name, *problem));
    return CheckedMemeFile{name, fields.contentType, fields.emotions, data, sha256Hex(data)};
}

} // namespace

std::optional<QString> imageProblem(const QByteArray& data, const QString& contentType) {
    struct Kind {
        const char* type;
        const char* format;
    };
    static constexpr Kind kinds[]{
        {"image/gif", "gif"}, {"image/jpeg", "jpeg"}, {"image/png", "png"}, {"image/webp", "webp"}};
    const char* format = nullptr;
    for (const Kind& kind : kinds) {
        if (contentType == QLatin1String(kind.type))
            format = kind.format;
    }
    const bool magic = contentType == QLatin1String("image/png") ? data.startsWith("\x89PNG\r\n\x1a\n")
                       : contentType == QLatin1String("image/gif")
                           ? data.startsWith("GIF87a") || data.startsWith("GIF89a")
                       : contentType == QLatin1String("image/jpeg") ? data.startsWith("\xff\xd8\xff")
                       : contentType == QLatin1String("image/webp")
                           ? data.startsWith("RIFF") && data.size() >= 12 && data.mid(8, 4) == "WEBP"
                           : false;
    const QString problem = QStringLiteral("the file is not a readable %1 image").arg(contentType);
    if (!format || !magic)
        return problem;
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // Only the declared format's reader, and Qt's allocation limit, so a picture that claims an
    // absurd size is refused instead of allocated.
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty())
        return problem;
    if (reader.read().isNull())
        return problem;
    return std::nullopt;
}

SubmissionCheck checkMemeSubmission(const QByteArray& body) {
    const auto object = bodyObject(body);
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&object))
        return *refusal;
    const QJsonObject& o = std::get<QJsonObject>(object);
    auto fields = fileFields(o);
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&fields))
        return *refusal;
    FileFields& file = std::get<FileFields>(fields);
    // The app's order: type, tags, note, then the file itself.
    if (const auto refusal = describedFileProblem(file, false, nullptr))
        return *refusal;
    const auto note = checkedNote(o);
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&note))
        return *refusal;
    auto checked = checkedContent(std::move(file), false, nullptr);
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&checked))
        return *refusal;
    CheckedSubmission submission;
    submission.note = std::get<std::optional<QString>>(note);
    submission.files.append(std::move(std::get<CheckedMemeFile>(checked)));
    return submission;
}

SubmissionCheck checkPackSubmission(const QByteArray& body) {
    const auto object = bodyObject(body);
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&object))
        return *refusal;
    const QJsonObject& o = std::get<QJsonObject>(object);
    auto name = requiredString(o, QStringLiteral("name"));
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&name))
        return *refusal;
    const QString trimmed = trimmedPackName(std::get<QString>(name));
    if (const auto problem = packNameProblem(trimmed))
        return refuse(*problem);
    // The name becomes a folder on every subscriber's disk.
    if (!isPlainName(trimmed))
        return refuse(QStringLiteral("pack name can't contain control characters"));
    // Others see it in the catalogue.
    if (const auto problem = publicNameProblem(trimmed))
        return refuse(QStringLiteral("pack name ") + *problem);
    const QJsonValue filesValue = o.value(QStringLiteral("files"));
    if (!filesValue.isArray())
        return refuse(QStringLiteral("\"files\" must be an array"));
    const QJsonArray files = filesValue.toArray();
    if (files.isEmpty())
        return refuse(QStringLiteral("a pack needs at least one file"));
    if (files.size() > kMaxPackFiles)
        return refuse(QStringLiteral("too many files in one pack (max %1)").arg(kMaxPackFiles));
    const auto note = checkedNote(o);
    if (const auto* refusal = std::get_if<SubmissionRefusal>(&note))
        return *refusal;

    CheckedSubmission submission;
    submission.isPack = true;
    submission.name = trimmed;
    submission.note = std::get<std::optional<QString>>(note);
    QSet<QString> seen;
    qint64 total = 0;
    for (const QJsonValue& entry : files) {
        if (!entry.isObject())
            return refuse(QStringLiteral("each entry of \"files\" must be an object"));
        auto fields = fileFields(entry.toObject());
        if (const auto* refusal = std::get_if<SubmissionRefusal>(&fields))
            return *refusal;
        if (const auto refusal = describedFileProblem(std::get<FileFields>(fields), true, &seen))
            return *refusal;
        auto checked = checkedContent(std::move(std::get<FileFields>(fields)), true, &total);
        if (const auto* refusal = std::get_if<SubmissionRefusal>(&checked))
            return *refusal;
        submission.files.append(std::move(std::get<CheckedMemeFile>(checked)));
    }
    return submission;
}

CommunityStore::Submission storedSubmission(const CheckedSubmission& checked) {
    CommunityStore::Submission stored{checked.isPack, checked.name, checked.note, {}};
    stored.files.reserve(checked.files.size());
    for (const CheckedMemeFile& file : checked.files)
        stored.files.append({file.filename, file.contentType, file.emotions, file.data, file.sha256});
    return stored;
}

} // namespace wobblefen::server
