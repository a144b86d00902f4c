// Feeds arbitrary bytes to the lane's in-place splice as an app's request body. Aborts when it
// passes on a body the JSON parser refuses, when a reader that keeps the first of a name, one that
// keeps the last, or one that matches names regardless of case finds anything but the lane's
// members in what it passes on, when it changes an app byte other than to a blank, or when it
// touches a body it leaves to the parser.
#include "JsonReaders.h"

#include "server/lanes/LaneBody.h"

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
    const QByteArray whole = spliced->app + spliced->own;
    QJsonDocument::fromJson(whole, &error);
    check(error.error == QJsonParseError::NoError);
    const std::optional<QList<test::JsonMember>> members = test::jsonMembers(whole);
    check(bool(members));
    for (const test::MemberReader& reader : test::memberReaders()) {
        check(test::jsonValue(reader.read(*members, QStringLiteral("model")).value_or("null")) == model);
        check(test::jsonValue(reader.read(*members, QStringLiteral("stream")).value_or("null")) ==
              QJsonValue(true));
        const auto options =
            test::jsonMembers(reader.read(*members, QStringLiteral("stream_options")).value_or("null"));
        check(options &&
              test::jsonValue(reader.read(*options, QStringLiteral("include_usage")).value_or("null")) ==
                  QJsonValue(true));
    }
    check(spliced->app.size() == body.size());
    for (qsizetype i = 0; i < body.size(); ++i)
        check(spliced->app[i] == body[i] || spliced->app[i] == ' ');
    return 0;
}
