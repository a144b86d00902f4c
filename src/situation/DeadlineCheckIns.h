#pragma once

#include "core/Clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace wobblefen {

class CheckInRecorder;
class InterventionService;
class ProactiveComposer;
class ReferenceMemoryStore;
class SettingsStore;

// The deadline check-ins of the two schools: on each call, at most one short reminder of the
// soonest unsubmitted deadline within the user's window that has not been reminded today, recorded
// in the intervention log, memory and the chat, then handed to the intervention-fired callback.
// GUI-thread object; every reference must outlive it.
class DeadlineCheckIns final : public QObject {
    Q_OBJECT
public:
    // One school's reminded keys, kept by its sync service in its state file.
    struct RemindedKeys {
        std::function<QSet<QString>()> keys;
        std::function<void(const QString&)> mark;
        std::function<void(const QString&)> unmark;
    };

    DeadlineCheckIns(const SettingsStore& settings, const ReferenceMemoryStore& reference,
                     RemindedKeys canvas, RemindedKeys classroom, InterventionService& interventions,
                     CheckInRecorder& recorder, ProactiveComposer& composer,
                     const Clock& clock = Clock::system(), QObject* parent = nullptr);

    // Each never throws: a failed compose gives the key back and logs one line. A check of a school
    // whose earlier check still waits for its text does nothing.
    QCoro::Task<void> checkDeadlineReminder(QDateTime now);
    QCoro::Task<void> checkClassroomDeadlineReminder(QDateTime now);

private:
    enum class School { canvas, classroom };
    QCoro::Task<void> check(School school, QDateTime now);

    const SettingsStore& m_settings;
    const ReferenceMemoryStore& m_reference;
    RemindedKeys m_canvas;
    RemindedKeys m_classroom;
    InterventionService& m_interventions;
    CheckInRecorder& m_recorder;
    ProactiveComposer& m_composer;
    const Clock& m_clock;
    // Set while that school's check waits for the model.
    bool m_canvasComposing = false;
    bool m_classroomComposing = false;
};

} // namespace wobblefen
