// Feeds arbitrary bytes to the lane's in-place splice as an app's request body. Aborts when it
// passes on a body the JSON parser refuses, when what it passes on does not read as the app's
// object with the lane's members set, when it changes an app byte other than to a blank, or when
// it touches a body it leaves to the parser.
#include "server/routes/LaneBody.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString model = QStringLiteral("lane-\"m\"");
    QByteArray edited = body;
    const std::optional<server::LaneBody> spliced = server::LaneBody::spliced(edited, model);
    if (!spliced) {
        check(edited == body);
        return 0;
    }
    QJsonParseError error;
    const QJsonDocument original = QJsonDocument::fromJson(body, &error);
    check(error.error == QJsonParseError::NoError && original.isObject());
    QJsonObject expected = original.object();
    expected.insert(QStringLiteral("model"), model);
    expected.insert(QStringLiteral("stream"), true);
    QJsonObject options = expected.value(QStringLiteral("stream_options")).toObject();
    options.insert(QStringLiteral("include_usage"), true);
    expected.insert(QStringLiteral("stream_options"), options);
    const QJsonDocument sent = QJsonDocument::fromJson(spliced->head + spliced->rest, &error);
    check(error.error == QJsonParseError::NoError && sent.isObject());
    check(sent.object() == expected);
    check(spliced->rest.size() == body.size());
    for (qsizetype i = 0; i < body.size(); ++i)
        check(spliced->rest[i] == body[i] || spliced->rest[i] == ' ');
    return 0;
}
