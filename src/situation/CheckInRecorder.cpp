#include "situation/CheckInRecorder.h"

#include "core/Uuid.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"

namespace wobblefen {

CheckInRecorder::CheckInRecorder(ObservationStore& observations, DailySessionStore& sessions,
                                 std::function<void(const ChatMessage&)> postMessage, const Clock& clock)
    : m_observations(observations), m_sessions(sessions), m_postMessage(std::move(postMessage)),
      m_clock(clock) {}

ChatMessage CheckInRecorder::record(const InterventionRecord& record, const Observation& observation,
                                    const QDateTime& now, Notify notify) {
    const DatedObservation added =
        m_observations.add(observation.summary, observation.facts, std::nullopt, std::nullopt,
                           ObservationSource::intervention, observation.tags, {}, {}, now, now);
    m_sessions.linkObservation(added.id);
    std::optional<QUuid> sessionID;
    if (const auto session = m_sessions.activeSession())
        sessionID = session->id;
    const ChatMessage message(newUuid(), ChatMessage::Role::assistant, record.message, m_clock.now(), false,
                              sessionID, record.id);
    if (m_postMessage)
        m_postMessage(message);
    if (notify == Notify::yes && m_onInterventionFired)
        m_onInterventionFired(record.message);
    return message;
}

} // namespace wobblefen
