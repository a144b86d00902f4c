// The start-up wiring: installs in each service the closures through which it reaches back into
// the coordinator. Every closure holds the coordinator weakly and answers a fixed fallback once it
// is gone, so no service keeps it alive.
#include "coordinator/VovCoordinator.h"

#include "chat/UsageCounter.h"
#include "core/Json.h"
#include "librarian/LibrarianService.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/SessionRolloverService.h"
#include "librarian/VovDataAccessService.h"
#include "memory/DailySessionStore.h"
#include "records/SettingsStore.h"
#include "situation/RuleStore.h"

#include <QPointer>

namespace wobblefen {

namespace {

using Weak = QPointer<VovCoordinator>;

const QString kUnavailable = QStringLiteral("(unavailable)");

QCoro::Task<std::shared_ptr<LLMProvider>> librarianProviderOf(Weak self) {
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    co_return co_await self->makeLibrarianProvider();
}

QCoro::Task<LibrarianModelConfig> librarianConfigOf(Weak self) {
    if (!self)
        co_return LibrarianCollaborators::defaultConfig();
    co_return self->settings().resolvedLibrarianModel(self->environment());
}

QCoro::Task<void> linkObservation(Weak self, QUuid id) {
    if (self)
        self->sessions().linkObservation(id);
    co_return;
}

QCoro::Task<QString> activityOf(Weak self, QDateTime from, QDateTime to) {
    if (!self)
        co_return QString();
    co_return co_await self->activitySummary(from, to);
}

QCoro::Task<QString> situationOf(Weak self) {
    if (!self)
        co_return kUnavailable;
    const SituationSnapshot situation = co_await self->buildSituation();
    co_return self ? situation.summary : kUnavailable;
}

QCoro::Task<QString> rulesOf(Weak self) {
    if (!self)
        co_return kUnavailable;
    co_return VovCoordinator::rulesText(self->rules().rules());
}

QCoro::Task<QList<VovDataSource>> dataSourcesOf(Weak self) {
    if (!self)
        co_return QList<VovDataSource>();
    co_return self->settings().settings().vovDataSources;
}

QCoro::Task<QString> listSources(std::shared_ptr<VovDataAccessService> access) {
    co_return co_await access->listSources();
}

QCoro::Task<QString> listFiles(std::shared_ptr<VovDataAccessService> access, QString source,
                               std::optional<QString> subpath) {
    co_return co_await access->listFiles(std::move(source), std::move(subpath));
}

QCoro::Task<QString> readFile(std::shared_ptr<VovDataAccessService> access, QString source, QString path,
                              std::optional<int> tailLines) {
    co_return co_await access->readFile(std::move(source), std::move(path), tailLines);
}

} // namespace

QString VovCoordinator::rulesText(const QList<AccountabilityRule>& rules) {
    if (rules.isEmpty())
        return QStringLiteral("no rules configured");
    QStringList lines;
    for (const AccountabilityRule& rule : rules)
        lines << QStringLiteral("- %1: %2, threshold %3 min, cooldown %4 min")
                     .arg(rule.name, rule.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                     .arg(rule.trigger.thresholdMinutes)
                     .arg(rule.cooldownMinutes);
    return lines.join(u'\n');
}

QCoro::Task<QString> VovCoordinator::activitySummary(QDateTime from, QDateTime to) {
    // The activity tracker is not part of the app yet: no day has activity to tell.
    Q_UNUSED(from);
    Q_UNUSED(to);
    co_return QString();
}

QCoro::Task<void> VovCoordinator::wireAsyncServices() {
    const Weak self(this);

    LibrarianCollaborators librarian;
    librarian.providerProvider = [self] { return librarianProviderOf(self); };
    librarian.configProvider = [self] { return librarianConfigOf(self); };
    librarian.observations = m_observations.get();
    librarian.reference = m_reference.get();
    librarian.usage = m_usage.get();
    librarian.observationLinkHook = [self](QUuid id) { return linkObservation(self, id); };
    m_librarian->configure(std::move(librarian));

    m_rollover->setActivitySummaryProvider(
        [self](QDateTime from, QDateTime to) { return activityOf(self, std::move(from), std::move(to)); });

    m_liveRetrieval =
        std::make_shared<NativeMemoryRetrieval>(*m_reference, *m_observations, *m_summaries, *m_sessions,
                                                *m_memory, [self] { return situationOf(self); });
    m_toolExecutor->swapRetrieval(m_liveRetrieval);
    // Proactive messages join when their service does; until then the executor's placeholder answers.
    m_toolExecutor->setProviders(
        [self] { return rulesOf(self); }, {},
        [self](DatedObservation observation) { return linkObservation(self, observation.id); });

    auto access = std::make_shared<VovDataAccessService>([self] { return dataSourcesOf(self); });
    m_toolExecutor->setVovDataProviders([access] { return listSources(access); },
                                        [access](QString source, std::optional<QString> subpath) {
                                            return listFiles(access, std::move(source), std::move(subpath));
                                        },
                                        [access](QString source, QString path, std::optional<int> tailLines) {
                                            return readFile(access, std::move(source), std::move(path),
                                                            tailLines);
                                        });
    co_return;
}

} // namespace wobblefen
