#include "server/routes/NotesRoutes.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "server/audio/AudioTranscoder.h"
#include "server/base/WorkThreads.h"
#include "server/lanes/LaneStream.h"
#include "server/lanes/UpstreamClient.h"
#include "server/routes/LaneAdmission.h"
#include "server/routes/Router.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/ModelUsageStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QCoroFuture>

#include <cmath>
#include <variant>

namespace wobblefen::server {

namespace {

constexpr int kMaxOffsetMinutes = 14 * 60;
// Audio may run this much past the minutes the request gives (encoder padding, rounding).
constexpr double kAudioToleranceSeconds = 5;
// The model's reply is JSON notes or a Markdown document; nothing near this long.
constexpr qint64 kMaxNotesReplyBytes = 16 * 1024 * 1024;

const QString kBudgetError = QStringLiteral("weekly_audio_budget_exceeded");

struct NotesPart {
    enum class Type { text, image, audio };
    Type type = Type::text;
    QString text;
    // Image parts: the Base64 text as sent. Audio parts: the decoded M4A bytes.
    QByteArray data;
};

struct NotesCall {
    double audioMinutes = 0;
    QString systemPrompt;
    QList<NotesPart> parts;
    QJsonObject responseSchema;

    qint64 audioMilliseconds() const { return std::llround(audioMinutes * 60000); }
};

ServerResponse badRequest(const QString& reason) {
    return ServerResponse::error(400, reason);
}

// Standard Base64 with padding, no line breaks; the decoded bytes, or nothing.
std::optional<QByteArray> strictBase64(const QString& text) {
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return std::nullopt;
    }
    return std::move(decoded.decoded);
}

// Reads and checks the request body; runs off the request thread (it may be 64 MiB).
std::variant<NotesCall, ServerResponse> readNotesCall(QByteArray body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return badRequest(QStringLiteral("The request body must be a JSON object"));
    const QJsonObject object = document.object();

    const QString kind = object.value(QStringLiteral("kind")).toString();
    if (kind != QLatin1String("chunk") && kind != QLatin1String("merge"))
        return badRequest(QStringLiteral("\"kind\" must be \"chunk\" or \"merge\""));
    NotesCall call;
    const QJsonValue minutes = object.value(QStringLiteral("audioMinutes"));
    call.audioMinutes = minutes.toDouble(-1);
    if (!minutes.isDouble() || !std::isfinite(call.audioMinutes) || call.audioMinutes < 0 ||
        call.audioMinutes > NotesRoutes::kMaxAudioMinutes)
        return badRequest(QStringLiteral("\"audioMinutes\" must be a number from 0 to 30"));
    const QJsonValue prompt = object.value(QStringLiteral("systemPrompt"));
    if (!prompt.isString())
        return badRequest(QStringLiteral("\"systemPrompt\" must be a string"));
    call.systemPrompt = prompt.toString();
    const QJsonValue schema = object.value(QStringLiteral("responseSchema"));
    if (!schema.isObject())
        return badRequest(QStringLiteral("\"responseSchema\" must be a JSON object"));
    call.responseSchema = schema.toObject();
    const QJsonValue parts = object.value(QStringLiteral("parts"));
    if (!parts.isArray() || parts.toArray().isEmpty())
        return badRequest(QStringLiteral("\"parts\" must be a list of parts"));

    const QJsonArray list = parts.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("Part %1").arg(i + 1);
        const QJsonObject part = list.at(i).toObject();
        const QString type = part.value(QStringLiteral("type")).toString();
        NotesPart read;
        if (type == QLatin1String("text")) {
            const QJsonValue text = part.value(QStringLiteral("text"));
            if (!text.isString())
                return badRequest(where + QStringLiteral(" has no text"));
            read.text = text.toString();
        } else if (type == QLatin1String("image") || type == QLatin1String("audio")) {
            const QString data = part.value(QStringLiteral("data")).toString();
            const std::optional<QByteArray> decoded = strictBase64(data);
            if (!decoded)
                return badRequest(where + QStringLiteral(" does not hold Base64 data"));
            if (type == QLatin1String("image")) {
                read.type = NotesPart::Type::image;
                read.data = data.toLatin1();
            } else {
                if (part.value(QStringLiteral("mimeType")).toString() != QLatin1String("audio/m4a"))
                    return badRequest(where + QStringLiteral(" must be audio of type \"audio/m4a\""));
                read.type = NotesPart::Type::audio;
                read.data = *decoded;
            }
        } else {
            return badRequest(where + QStringLiteral(" has an unknown type"));
        }
        call.parts.append(std::move(read));
    }
    return call;
}

// The upstream request of a checked call, its audio turned into MP3; runs off the request thread.
std::variant<QByteArray, ServerResponse> upstreamBody(NotesCall call, QString model) {
    double secondsLeft = call.audioMinutes * 60 + kAudioToleranceSeconds;
    QJsonArray content;
    for (qsizetype i = 0; i < call.parts.size(); ++i) {
        const NotesPart& part = call.parts.at(i);
        switch (part.type) {
        case NotesPart::Type::text:
            content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                       {QStringLiteral("text"), part.text}});
            break;
        case NotesPart::Type::image:
            content.append(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("image_url")},
                {QStringLiteral("image_url"),
                 QJsonObject{{QStringLiteral("url"), QString(QStringLiteral("data:image/jpeg;base64,") +
                                                             QString::fromLatin1(part.data))}}}});
            break;
        case NotesPart::Type::audio: {
            AudioTranscoder::Mp3Audio mp3;
            try {
                mp3 = AudioTranscoder::m4aToMp3(part.data, secondsLeft);
            } catch (const AudioTranscodeError& e) {
                switch (e.kind()) {
                case AudioTranscodeError::Kind::encoderMissing:
                    rurezLog(QStringLiteral("audio notes refused"), e.description());
                    return ServerResponse::error(
                        503, QStringLiteral("Audio notes are not available on this server"));
                case AudioTranscodeError::Kind::tooLong:
                    return badRequest(QStringLiteral("The audio runs longer than \"audioMinutes\" says"));
                case AudioTranscodeError::Kind::undecodable:
                    break;
                }
                return badRequest(QStringLiteral("Part %1 is audio that cannot be decoded").arg(i + 1));
            }
            secondsLeft -= mp3.seconds;
            content.append(
                QJsonObject{{QStringLiteral("type"), QStringLiteral("input_audio")},
                            {QStringLiteral("input_audio"),
                             QJsonObject{{QStringLiteral("data"), QString::fromLatin1(mp3.bytes.toBase64())},
                                         {QStringLiteral("format"), QStringLiteral("mp3")}}}});
            break;
        }
        }
    }
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("stream"), false},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                {QStringLiteral("content"), call.systemPrompt}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), content}}}},
        {QStringLiteral("response_format"),
         QJsonObject{
             {QStringLiteral("type"), QStringLiteral("json_schema")},
             {QStringLiteral("json_schema"), QJsonObject{{QStringLiteral("name"), QStringLiteral("notes")},
                                                         {QStringLiteral("schema"), call.responseSchema}}}}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

struct ModelReply {
    QString text;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
};

// The reply text and token counts of a non-streamed chat completion.
std::optional<ModelReply> readModelReply(const QByteArray& body) {
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue content = object.value(QStringLiteral("choices"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("message"))
                                   .toObject()
                                   .value(QStringLiteral("content"));
    if (!content.isString())
        return std::nullopt;
    const QJsonObject usage = object.value(QStringLiteral("usage")).toObject();
    return ModelReply{content.toString(), qint64(usage.value(QStringLiteral("prompt_tokens")).toDouble()),
                      qint64(usage.value(QStringLiteral("completion_tokens")).toDouble())};
}

} // namespace

void NotesRoutes::addTo(Router& router) {
    router.add(Route{
        "POST", QStringLiteral("/notes/completions"),
        [this](ServerRequest request) { return complete(std::move(request)); }, kMaxBodyBytes, false, true,
        [this](const QList<HttpHeader>&) -> std::optional<ServerResponse> {
            // Refused on the head, before its audio is read.
            if (m_context.upstream.config().servesLane(QStringLiteral("notes")))
                return std::nullopt;
            return ServerResponse::error(503, QStringLiteral("Meeting notes are not set up on this server"));
        }});
}

std::optional<int> NotesRoutes::parseOffset(const std::optional<QByteArray>& header) {
    static const QRegularExpression form(QStringLiteral("^-?[0-9]{1,4}$"));
    if (!header)
        return std::nullopt;
    const QString text = QString::fromLatin1(header->trimmed());
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const int minutes = text.toInt();
    if (minutes < -kMaxOffsetMinutes || minutes > kMaxOffsetMinutes)
        return std::nullopt;
    return minutes;
}

QCoro::Task<ServerResponse> NotesRoutes::complete(ServerRequest request) {
    const Lifetime lifetime = m_context.lifetime;
    const auto stopped = [] { return ServerResponse::error(503, QStringLiteral("The server is stopping")); };
    const ModelUpstreamConfig& config = m_context.upstream.config();
    const std::optional<int> offset = parseOffset(request.header("X-Tarvo-TZ-Offset"));
    // The lane's own refusal (not set up, then no offset) comes after the account's and before the
    // rate's.
    std::optional<ServerResponse> laneRefusal;
    if (!config.servesLane(QStringLiteral("notes")))
        laneRefusal =
            ServerResponse::error(503, QStringLiteral("Meeting notes are not set up on this server"));
    else if (!offset)
        laneRefusal = badRequest(QStringLiteral("X-Tarvo-TZ-Offset must be whole minutes from -840 to 840"));
    auto work = m_context.database.write([token = request.bearerToken(), now = m_context.clock.now(),
                                          laneRefusal = std::move(laneRefusal),
                                          perMinute = config.requestsPerMinute](Database& db) {
        return admitToLane(db, now, token, laneRefusal, perMinute);
    });
    const auto admitted = co_await std::move(work);
    if (const auto* refusal = std::get_if<ServerResponse>(&admitted))
        co_return *refusal;
    const QString accountID = std::get<QString>(admitted);

    auto reading = m_context.work.run(readNotesCall, std::exchange(request.body, QByteArray()));
    auto read = co_await std::move(reading);
    if (!lifetime.alive())
        co_return stopped();
    if (auto* refusal = std::get_if<ServerResponse>(&read))
        co_return *refusal;
    NotesCall call = std::get<NotesCall>(std::move(read));

    // A chunk that would pass the week's budget is refused before anything is sent.
    const qint64 audioMs = call.audioMilliseconds();
    qint64 booked = 0;
    if (audioMs > 0) {
        auto work =
            m_context.database.read([accountID, offset = *offset, now = m_context.clock.now()](Database& db) {
                const SnapshotClock clock(now);
                return ModelUsageStore(db, clock).audioBookedThisWeek(accountID, offset);
            });
        booked = co_await std::move(work);
    }
    if (audioMs > 0 && booked + audioMs > std::llround(config.weeklyAudioMinutes * 60000)) {
        co_return ServerResponse::json(
            429,
            QJsonObject{{QStringLiteral("error"), kBudgetError},
                        {QStringLiteral("reason"),
                         QStringLiteral("This week's meeting audio is used up \u2014 it resets on Sunday")}});
    }

    auto building =
        m_context.work.run(upstreamBody, std::move(call), config.modelFor(QStringLiteral("notes")));
    auto built = co_await std::move(building);
    if (!lifetime.alive())
        co_return stopped();
    if (auto* refusal = std::get_if<ServerResponse>(&built))
        co_return *refusal;

    const std::shared_ptr<UpstreamExchange> exchange =
        m_context.upstream.post({std::get<QByteArray>(std::move(built))}, config.notesTimeoutSeconds,
                                request.connection, std::move(request.bodyCharge), accountID);
    while (!exchange->headKnown()) {
        co_await exchange->progress();
        if (!lifetime.alive())
            co_return stopped();
    }
    if (!exchange->status())
        co_return upstreamFailureResponse(*exchange);
    if (!exchange->isSuccess())
        co_return co_await relayUpstreamError(exchange);
    const BodyPrefix body = co_await readBodyPrefix(exchange, kMaxNotesReplyBytes);
    if (!lifetime.alive())
        co_return stopped();
    if (!body.complete)
        co_return ServerResponse::error(502, QStringLiteral("The model service's reply is too large"));
    if (exchange->failure() != UpstreamExchange::Failure::none)
        co_return upstreamFailureResponse(*exchange);
    const std::optional<ModelReply> reply = readModelReply(body.bytes);
    if (!reply)
        co_return ServerResponse::error(502, QStringLiteral("The model service's reply could not be read"));

    try {
        auto work = m_context.database.write([accountID, audioMs, inputTokens = reply->inputTokens,
                                              outputTokens = reply->outputTokens,
                                              now = m_context.clock.now()](Database& db) {
            const SnapshotClock clock(now);
            ModelUsageStore usage(db, clock);
            usage.recordRequest(accountID, QStringLiteral("notes"), inputTokens, outputTokens);
            if (audioMs > 0)
                usage.bookAudio(accountID, audioMs);
        });
        co_await std::move(work);
    } catch (const DatabaseError& e) {
        rurezLog(QStringLiteral("meeting audio not booked"), e.description());
    }
    co_return ServerResponse::json(
        200, QJsonObject{{QStringLiteral("text"), reply->text},
                         {QStringLiteral("usage"),
                          QJsonObject{{QStringLiteral("inputTokens"), reply->inputTokens},
                                      {QStringLiteral("outputTokens"), reply->outputTokens}}}});
}

} // namespace wobblefen::server
