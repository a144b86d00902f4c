// The user's commands on rules, memory, sessions and setup flags. Each runs on the GUI thread and
// ends, unless it only reads, with a refresh; failures are logged by the stores and dropped.
#include "coordinator/VovCoordinator.h"

#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "core/Error.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/SessionRolloverService.h"
#include "meetings/MeetingNotesStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/PermissionProviding.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace wobblefen {

namespace {

const QString kTableOfContentsTitle = QStringLiteral("Reference memory — table of contents");
const QString kObservationsTitle = QStringLiteral("Observations");

// The day chat archives ("chat-<day>-<id>.json", and any other "chat-….json") and the intent file;
// the live chat.json has no hyphen and is emptied by its store instead.
bool isMemoryFileName(const std::string& name) {
    static const std::string prefix = "chat-";
    static const std::string suffix = ".json";
    if (name == "intent.json")
        return true;
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

QCoro::Task<void> VovCoordinator::saveRule(AccountabilityRule rule) {
    const QList<AccountabilityRule>& stored = m_rules->rules();
    const bool known = std::any_of(stored.cbegin(), stored.cend(), [&](const AccountabilityRule& candidate) {
        return candidate.id == rule.id;
    });
    if (known)
        m_rules->update(rule);
    else
        m_rules->add(rule);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::deleteRule(QUuid id) {
    m_rules->remove(id);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::setRuleEnabled(bool enabled, QUuid id) {
    m_rules->setEnabled(enabled, id);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::deleteNote(QUuid id) {
    m_memory->deleteNote(id);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::correctNote(QUuid id, QString newText) {
    m_memory->correctNote(id, newText, m_clock->now());
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::deleteAllMemory() {
    // Raised before anything goes: a librarian job or rollover still waiting on the model read
    // what is deleted now, and must not store it when its answer comes.
    ++m_wipeGeneration;
    // No wait until the archives are gone: the stores are synchronous, so no poll or turn can see
    // memory half deleted.
    m_memory->deleteAll();
    m_reference->deleteAll();
    m_observations->deleteAll();
    m_summaries->deleteAll();
    m_sessions->deleteAll();
    m_history->clear();
    m_meetings->deleteAll();
    deleteMemoryFilesFromDisk();
    // Otherwise the next launch would bring the deleted files back from another computer.
    clearPendingMemoryPulls();
    m_sessions->ensureActiveSession(m_clock->now(), m_clock->timeZone());
    m_chat->reload();
    refreshMeetingsList();
    refresh();
    co_return;
}

void VovCoordinator::deleteMemoryFilesFromDisk() {
    namespace fs = std::filesystem;
    // Removed by name with unlink(2): a link so named goes itself, never what it points to, and a
    // folder so named is refused by the system and stays. A folder that cannot be listed: nothing.
    std::error_code error;
    const fs::path folder(QFile::encodeName(m_dataDirectory).toStdString());
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().native();
        if (!isMemoryFileName(name))
            continue;
        if (::unlink(entry.path().c_str()) != 0) {
            const int code = errno;
            rurezLog(QStringLiteral("failed to delete ") + QFile::decodeName(QByteArray::fromStdString(name)),
                     QString::fromLocal8Bit(std::strerror(code)));
        }
    }
}

QCoro::Task<QString> VovCoordinator::exportMemoryText() {
    QStringList blocks{m_memory->exportText()};
    const MemoryTableOfContents contents = m_reference->tableOfContents();
    if (!contents.entries.isEmpty())
        blocks << kTableOfContentsTitle + u'\n' + contents.compactText(true, true);
    const QList<DatedObservation> newest =
        m_observations->search(std::nullopt, std::nullopt, std::nullopt, {}, kExportedObservationCount);
    if (!newest.isEmpty()) {
        QStringList lines;
        lines.reserve(newest.size());
        for (const DatedObservation& observation : newest)
            lines << QStringLiteral("- ") + isoDateText(observation.occurredAt) + QStringLiteral(": ") +
                         observation.summary;
        blocks << kObservationsTitle + u'\n' + lines.join(u'\n');
    }
    co_return blocks.join(kExportBlockSeparator);
}

QCoro::Task<void> VovCoordinator::deleteActivityHistory() {
    m_activity->deleteHistory();
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::startNewSession() {
    QPointer<VovCoordinator> self(this);
    // The closing day's last turns reach memory before its chat is archived.
    co_await extractPendingTurns();
    if (!self)
        co_return;
    // Whatever the day and however recent the last turn: only an open session is closed.
    co_await m_rollover->forceRollover(m_clock->now(), m_clock->timeZone());
    if (!self)
        co_return;
    m_chat->reload();
    refresh();
}

QCoro::Task<void> VovCoordinator::deleteObservation(QUuid id) {
    m_observations->remove(id);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::deleteReferenceItem(QUuid id) {
    m_reference->deleteItem(id);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::confirmSection(QString path) {
    m_reference->confirmSection(path);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::rejectSection(QString path) {
    m_reference->rejectSection(path);
    refresh();
    co_return;
}

QCoro::Task<std::optional<ReferenceSection>> VovCoordinator::readReferenceSection(QString path) {
    co_return m_reference->readSection(path);
}

QCoro::Task<std::optional<ExpandedPeriod>> VovCoordinator::expandPeriod(QUuid id) {
    // Held across the wait: the retrieval is shared with the memory tools.
    const std::shared_ptr<NativeMemoryRetrieval> retrieval = m_retrieval;
    std::optional<ExpandedPeriod> expanded;
    try {
        expanded = co_await retrieval->expandPeriod(id);
    } catch (...) {
        // An unknown summary, or anything else the retrieval throws: nothing to show.
    }
    co_return expanded;
}

QCoro::Task<void> VovCoordinator::recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                            std::optional<QString> userResponse) {
    m_interventions->recordOutcome(recordID, outcome, userResponse);
    // Written also when no record had that id: the reaction itself is what memory keeps.
    DatedObservation observation;
    observation.id = newUuid();
    observation.occurredAt = m_clock->now();
    observation.recordedAt = m_clock->now();
    observation.summary = QStringLiteral("Proactive message ") + enumName(outcome);
    if (userResponse)
        observation.summary += QStringLiteral(": ") + *userResponse;
    observation.source = ObservationSource::intervention;
    observation.tags = {QStringLiteral("intervention"), QStringLiteral("outcome")};
    m_observations->add(observation);
    m_sessions->linkObservation(observation.id);
    refresh();
    co_return;
}

QCoro::Task<void> VovCoordinator::requestScreenCapturePermission() {
    QPointer<VovCoordinator> self(this);
    // Held across the wait, which may be the desktop's prompt.
    const std::shared_ptr<PermissionProviding> permissions = m_permissions;
    try {
        co_await permissions->requestScreenCapture();
    } catch (...) {
        rurezLog(QStringLiteral("screen recording request failed"),
                 describeException(std::current_exception()));
    }
    if (!self)
        co_return;
    // Remembered whatever the answer, so the request is not repeated at every refused capture.
    m_settings->update([](VovSettings& settings) { settings.screenCaptureRequestedBefore = true; });
    refresh();
}

QCoro::Task<void> VovCoordinator::markOnboardingComplete() {
    m_settings->update([](VovSettings& settings) { settings.hasCompletedOnboarding = true; });
    refresh();
    co_return;
}

} // namespace wobblefen
