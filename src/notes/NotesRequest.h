#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// One request to the notes backend: the notes of one audio chunk, or the final merge.
struct NotesRequest {
    enum class Kind { chunk, merge };

    // One piece of content; made only through the three constructors.
    struct Part {
        enum class PartType { text, image, audio };

        PartType type = PartType::text;
        std::optional<QString> text;
        std::optional<QString> data; // standard Base64
        std::optional<QString> mimeType;

        static Part makeText(QString text) { return Part{PartType::text, std::move(text), {}, {}}; }
        static Part image(QString jpegBase64) { return Part{PartType::image, {}, std::move(jpegBase64), {}}; }
        static Part audio(QString m4aBase64) {
            return Part{PartType::audio, {}, std::move(m4aBase64), QStringLiteral("audio/m4a")};
        }

        bool operator==(const Part&) const = default;
        // Absent keys are left out.
        QJsonObject toJson() const;
    };

    Kind kind = Kind::chunk;
    double audioMinutes = 0;
    QString systemPrompt;
    QList<Part> parts;
    QJsonObject responseSchema;

    bool operator==(const NotesRequest&) const = default;
    QJsonObject toJson() const;
    // Compact JSON; "/" is not escaped (Base64 is full of them). Throws EncodeError for a
    // non-finite number.
    QByteArray encode() const;
};

} // namespace wobblefen
