#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wobblefen {

// A successful reply of the notes backend. Other keys are ignored.
struct NotesResponse {
    struct Usage {
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        bool operator==(const Usage&) const = default;
    };

    QString text;
    std::optional<Usage> usage; // when present, both counts are required

    bool operator==(const NotesResponse&) const = default;

    // Throws DecodeError.
    static NotesResponse decode(const QByteArray& body);
};

} // namespace wobblefen
