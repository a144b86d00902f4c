// The user's commands on rules, memory, sessions and setup flags. Each runs on the GUI thread and
// ends, unless it only reads, with stateChanged(); failures are logged by the stores and dropped.
#include "coordinator/UserCommands.h"

#include "account/SyncService.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "core/Clock.h"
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

UserCommands::UserCommands(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {}

QCoro::Task<void> UserCommands::saveRule(AccountabilityRule rule) {
    const QList<AccountabilityRule>& stored = m_sources.rules.rules();
    const bool known = std::any_of(stored.cbegin(), stored.cend(), [&](const AccountabilityRule& candidate) {
        return candidate.id == rule.id;
    });
    if (known)
        m_sources.rules.update(rule);
    else
        m_sources.rules.add(rule);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::deleteRule(QUuid id) {
    m_sources.rules.remove(id);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::setRuleEnabled(bool enabled, QUuid id) {
    m_sources.rules.setEnabled(enabled, id);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::deleteNote(QUuid id) {
    m_sources.memory.deleteNote(id);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::correctNote(QUuid id, QString newText) {
    m_sources.memory.correctNote(id, newText, m_sources.clock.now());
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::deleteAllMemory() {
    // Raised before anything goes: a librarian job or rollover still waiting on the model read
    // what is deleted now, and must not store it when its answer comes.
    ++m_wipeGeneration;
    // No wait until the archives are gone: the stores are synchronous, so no poll or turn can see
    // memory half deleted.
    m_sources.memory.deleteAll();
    m_sources.reference.deleteAll();
    m_sources.observations.deleteAll();
    m_sources.summaries.deleteAll();
    m_sources.sessions.deleteAll();
    m_sources.history.clear();
    m_sources.meetings.deleteAll();
    deleteMemoryFilesFromDisk();
    // Otherwise the next launch would bring the deleted files back from another computer.
    clearPendingMemoryPulls();
    m_sources.sessions.ensureActiveSession(m_sources.clock.now(), m_sources.clock.timeZone());
    m_sources.chat.reload();
    // The refresh republishes the emptied meeting list with the rest.
    Q_EMIT stateChanged();
    co_return;
}

void UserCommands::deleteMemoryFilesFromDisk() {
    namespace fs = std::filesystem;
    // Removed by name with unlink(2): a link so named goes itself, never what it points to, and a
    // folder so named is refused by the system and stays. A folder that cannot be listed: nothing.
    std::error_code error;
    const fs::path folder(QFile::encodeName(m_sources.dataDirectory).toStdString());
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

QCoro::Task<QString> UserCommands::exportMemoryText() {
    QStringList blocks{m_sources.memory.exportText()};
    const MemoryTableOfContents contents = m_sources.reference.tableOfContents();
    if (!contents.entries.isEmpty())
        blocks << kTableOfContentsTitle + u'\n' + contents.compactText(true, true);
    const QList<DatedObservation> newest = m_sources.observations.search(
        std::nullopt, std::nullopt, std::nullopt, {}, kExportedObservationCount);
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

QCoro::Task<void> UserCommands::deleteActivityHistory() {
    m_sources.activity.deleteHistory();
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::startNewSession() {
    QPointer<UserCommands> self(this);
    // The closing day's last turns reach memory before its chat is archived.
    co_await m_sources.extractPendingTurns();
    if (!self)
        co_return;
    // Whatever the day and however recent the last turn: only an open session is closed.
    co_await m_sources.rollover.forceRollover(m_sources.clock.now(), m_sources.clock.timeZone());
    if (!self)
        co_return;
    m_sources.chat.reload();
    Q_EMIT stateChanged();
}

QCoro::Task<void> UserCommands::deleteObservation(QUuid id) {
    m_sources.observations.remove(id);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::deleteReferenceItem(QUuid id) {
    m_sources.reference.deleteItem(id);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::confirmSection(QString path) {
    m_sources.reference.confirmSection(path);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::rejectSection(QString path) {
    m_sources.reference.rejectSection(path);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<std::optional<ReferenceSection>> UserCommands::readReferenceSection(QString path) {
    co_return m_sources.reference.readSection(path);
}

QCoro::Task<std::optional<ExpandedPeriod>> UserCommands::expandPeriod(QUuid id) {
    // Held across the wait: the retrieval is shared with the memory tools.
    const std::shared_ptr<NativeMemoryRetrieval> retrieval = m_sources.retrieval;
    std::optional<ExpandedPeriod> expanded;
    try {
        expanded = co_await retrieval->expandPeriod(id);
    } catch (...) {
        // An unknown summary, or anything else the retrieval throws: nothing to show.
    }
    co_return expanded;
}

QCoro::Task<void> UserCommands::recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                          std::optional<QString> userResponse) {
    m_sources.interventions.recordOutcome(recordID, outcome, userResponse);
    // Written also when no record had that id: the reaction itself is what memory keeps.
    DatedObservation observation;
    observation.id = newUuid();
    observation.occurredAt = m_sources.clock.now();
    observation.recordedAt = m_sources.clock.now();
    observation.summary = QStringLiteral("Proactive message ") + enumName(outcome);
    if (userResponse)
        observation.summary += QStringLiteral(": ") + *userResponse;
    observation.source = ObservationSource::intervention;
    observation.tags = {QStringLiteral("intervention"), QStringLiteral("outcome")};
    m_sources.observations.add(observation);
    m_sources.sessions.linkObservation(observation.id);
    Q_EMIT stateChanged();
    co_return;
}

QCoro::Task<void> UserCommands::requestScreenCapturePermission() {
    QPointer<UserCommands> self(this);
    // Held across the wait, which may be the desktop's prompt.
    const std::shared_ptr<PermissionProviding> permissions = m_sources.permissions;
    try {
        co_await permissions->requestScreenCapture();
    } catch (...) {
        rurezLog(QStringLiteral("screen recording request failed"),
                 describeException(std::current_exception()));
    }
    if (!self)
        co_return;
    // Remembered whatever the answer, so the request is not repeated at every refused capture.
    m_sources.settings.update([](VovSettings& settings) { settings.screenCaptureRequestedBefore = true; });
    Q_EMIT stateChanged();
}

QCoro::Task<void> UserCommands::markOnboardingComplete() {
    m_sources.settings.update([](VovSettings& settings) { settings.hasCompletedOnboarding = true; });
    Q_EMIT stateChanged();
    co_return;
}

const QStringList& UserCommands::memoryFileNames() {
    static const QStringList names{QStringLiteral("memory.json"),       QStringLiteral("reference.json"),
                                   QStringLiteral("observations.json"), QStringLiteral("summaries.json"),
                                   QStringLiteral("sessions.json"),     QStringLiteral("chat.json"),
                                   QStringLiteral("meetings.json")};
    return names;
}

void UserCommands::clearPendingMemoryPulls() {
    m_sources.cloudSync.clearPendingPulls(memoryFileNames(), m_sources.dataDirectory);
}

} // namespace wobblefen
