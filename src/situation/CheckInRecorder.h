#pragma once

#include "core/Clock.h"
#include "records/ChatMessage.h"
#include "records/InterventionRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace wobblefen {

class DailySessionStore;
class ObservationStore;

// Records a proactive message that reached the user, after its entry in the intervention log: as a
// dated observation (source intervention) linked to the active daily session, then as an
// assistant chat message carrying the record's id. GUI-thread object.
class CheckInRecorder {
public:
    // What memory keeps of the message.
    struct Observation {
        QString summary;
        QStringList facts;
        QStringList tags;
    };
    enum class Notify { no, yes };

    // `postMessage` appends the message to the chat history (trimmed and saved) and shows it in the
    // chat panel; `clock` stamps the message and must outlive the recorder.
    CheckInRecorder(ObservationStore& observations, DailySessionStore& sessions,
                    std::function<void(const ChatMessage&)> postMessage,
                    const Clock& clock = Clock::system());

    // Called with the message text of check-ins that ask for it (the mascot takes note); may be empty.
    void setOnInterventionFired(std::function<void(const QString&)> callback) {
        m_onInterventionFired = std::move(callback);
    }

    // Records `record` (already in the log) as observed at `now`; returns the chat message posted.
    ChatMessage record(const InterventionRecord& record, const Observation& observation, const QDateTime& now,
                       Notify notify);

private:
    ObservationStore& m_observations;
    DailySessionStore& m_sessions;
    std::function<void(const ChatMessage&)> m_postMessage;
    std::function<void(const QString&)> m_onInterventionFired;
    const Clock& m_clock;
};

} // namespace wobblefen
