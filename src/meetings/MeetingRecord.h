#pragma once

#include "core/Json.h"
#include "meetings/ChunkNote.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// One recorded meeting; the elements of meetings.json. Read strictly, except the two optional
// texts and the capture target, which files written before it existed lack.
struct MeetingRecord {
    enum class Status { recording, processing, done, failed };

    static constexpr const char* kDefaultCaptureTarget = "zoom";

    QUuid id;
    QString vovName; // the application whose window was captured
    std::optional<QString> windowTitle;
    QDateTime startedAt;
    qint64 durationSeconds = 0; // recorded length without paused time; 0 while recording
    Status status = Status::recording;
    QList<ChunkNote> chunkNotes; // in the order they were noted
    std::optional<QString> finalNotes;
    QString captureTarget = QString::fromLatin1(kDefaultCaptureTarget); // "zoom" or "youtube"

    bool operator==(const MeetingRecord&) const = default;

    static MeetingRecord fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

template <> struct EnumNames<MeetingRecord::Status> {
    static constexpr std::array names{
        std::pair{MeetingRecord::Status::recording, "recording"},
        std::pair{MeetingRecord::Status::processing, "processing"},
        std::pair{MeetingRecord::Status::done, "done"},
        std::pair{MeetingRecord::Status::failed, "failed"},
    };
};

} // namespace wobblefen
