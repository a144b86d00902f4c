#include "situation/DeadlineCheckIns.h"

#include "core/Error.h"
#include "core/Json.h"
#include "core/Log.h"
#include "integrations/CanvasSyncLogic.h"
#include "integrations/ClassroomSyncLogic.h"
#include "integrations/SchoolItems.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/CheckInRecorder.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"

#include <QPointer>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

const QString kClassroomSource = u"classroom_sync"_s;

// Both syncs write the same section: each school reminds only its own deadlines, so a deadline is
// not reminded twice in one poll. Items without a source stay with Canvas.
bool isClassroomItem(const ReferenceItem& item) {
    return SchoolItems::detailText(item, u"source"_s) == kClassroomSource;
}

} // namespace

DeadlineCheckIns::DeadlineCheckIns(const SettingsStore& settings, const ReferenceMemoryStore& reference,
                                   RemindedKeys canvas, RemindedKeys classroom,
                                   InterventionService& interventions, CheckInRecorder& recorder,
                                   ProactiveComposer& composer, const Clock& clock, QObject* parent)
    : QObject(parent), m_settings(settings), m_reference(reference), m_canvas(std::move(canvas)),
      m_classroom(std::move(classroom)), m_interventions(interventions), m_recorder(recorder),
      m_composer(composer), m_clock(clock) {}

QCoro::Task<void> DeadlineCheckIns::checkDeadlineReminder(QDateTime now) {
    return check(School::canvas, std::move(now));
}

QCoro::Task<void> DeadlineCheckIns::checkClassroomDeadlineReminder(QDateTime now) {
    return check(School::classroom, std::move(now));
}

QCoro::Task<void> DeadlineCheckIns::check(School school, QDateTime now) {
    const bool canvas = school == School::canvas;
    // Only what this check reads is taken from the settings: it runs twice on every poll.
    const VovSettings& settings = m_settings.settings();
    if (!(canvas ? settings.canvasDeadlineRemindersEnabled : settings.classroomDeadlineRemindersEnabled))
        co_return;
    if (canvas ? m_canvasComposing : m_classroomComposing)
        co_return;
    const CoachMode mode = settings.mode;
    const int windowHours =
        canvas ? settings.canvasDeadlineReminderHours : settings.classroomDeadlineReminderHours;
    if (m_settings.isPaused(now) || mode == CoachMode::doNotDisturb)
        co_return;

    QList<ReferenceItem> items = m_reference.items(CanvasSyncLogic::deadlinesPath());
    items.removeIf([canvas](const ReferenceItem& item) { return isClassroomItem(item) == canvas; });
    if (items.isEmpty())
        co_return;
    const RemindedKeys& reminded = canvas ? m_canvas : m_classroom;
    const QSet<QString> keys = reminded.keys();
    const QTimeZone zone = m_clock.timeZone();
    const QList<ReferenceItem> candidates =
        canvas ? CanvasSyncLogic::reminderCandidates(items, now, windowHours, keys, zone)
               : ClassroomSyncLogic::reminderCandidates(items, now, windowHours, keys, zone);
    if (candidates.isEmpty())
        co_return;
    const ReferenceItem item = candidates.first();
    const std::optional<QDateTime> due =
        canvas ? CanvasSyncLogic::dueDate(item) : ClassroomSyncLogic::dueDate(item);
    if (!due)
        co_return;
    const QString key = canvas ? CanvasSyncLogic::reminderKey(item, now, zone)
                               : ClassroomSyncLogic::reminderKey(item, now, zone);
    // Marked before the model is asked, so the key is taken however long the text takes.
    reminded.mark(key);

    QPointer<DeadlineCheckIns> self(this);
    bool& composing = canvas ? m_canvasComposing : m_classroomComposing;
    composing = true;
    QString text;
    try {
        text = co_await m_composer.composeDeadlineCheckin(item, *due, now, mode);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        if (self) {
            composing = false;
            (canvas ? self->m_canvas : self->m_classroom).unmark(key);
        }
        rurezLog(canvas ? u"canvas deadline check-in compose failed"_s
                        : u"classroom deadline check-in compose failed"_s,
                 error);
        co_return;
    }
    if (!self)
        co_return;
    composing = false;

    const InterventionRecord record =
        m_interventions.recordFired(canvas ? u"canvas_deadline"_s : u"classroom_deadline"_s, now, text);
    const CheckInRecorder::Observation observation{
        (canvas ? u"Canvas deadline reminder: "_s : u"Classroom deadline reminder: "_s) + text,
        {u"Deadline approaching: "_s + item.title, u"Due "_s + isoDateText(*due) + u", unsubmitted"_s},
        {u"intervention"_s, canvas ? u"canvas"_s : u"classroom"_s}};
    m_recorder.record(record, observation, now, CheckInRecorder::Notify::yes);
}

} // namespace wobblefen
