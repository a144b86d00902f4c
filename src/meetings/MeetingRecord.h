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

// One recorded meeting; the elements of meetings.json. Read strictly, except that a missing
// captureTarget reads as a meeting-app recording (files written before the field existed).
struct MeetingRecord {
    enum class Status { recording, processing, done, failed };

    QUuid id;
    QString vovName;                    // the application whose window was captured
    std::optional<QString> windowTitle; // left out of the file when absent
    QDateTime startedAt;
    qint64 durationSeconds = 0; // recorded length without paused time; 0 while recording
    Status status = Status::recording;
    QList<ChunkNote> chunkNotes;       // in the order the pipeline appended them
    std::optional<QString> finalNotes; // the merged Markdown notes; left out when absent
    QString captureTarget;             // raw value of the capture target: "zoom" or "youtube"

    bool operator==(const MeetingRecord&) const = default;

    static MeetingRecord fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

template <> struct EnumNames<MeetingRecord::Status> {
    static constexpr std::array names{std::pair{MeetingRecord::Status::recording, "recording"},
                                      std::pair{MeetingRecord::Status::processing, "processing"},
                                      std::pair{MeetingRecord::Status::done, "done"},
                                      std::pair{MeetingRecord::Status::failed, "failed"}};
};

} // namespace wobblefen
