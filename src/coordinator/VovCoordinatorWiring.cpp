// The start-up wiring: installs in each service the closures through which it reaches back into
// the coordinator. Every closure holds the coordinator weakly and answers a fixed fallback once it
// is gone, so no service keeps it alive.
#include "coordinator/VovCoordinator.h"

#include "chat/UsageCounter.h"
#include "coordinator/CoordinatorClosures.h"
#include "core/Json.h"
#include "memes/MemeLibrary.h"
#include "memory/DailySessionStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/ProactiveComposer.h"
#include "situation/RuleStore.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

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

QCoro::Task<QString> proactiveMessagesOf(Weak self) {
    if (!self)
        co_return kUnavailable;
    co_return self->interventions().proactiveMessagesText();
}

QCoro::Task<QString> composeOf(Weak self, AccountabilityRule rule, double durationSeconds) {
    co_return co_await self->composeIntervention(std::move(rule), durationSeconds);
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
        // One multi-argument arg(): a chained one would read a "%1" in the rule's name as its own.
        lines << QStringLiteral("- %1: %2, threshold %3 min, cooldown %4 min")
                     .arg(rule.name, rule.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                          QString::number(rule.trigger.thresholdMinutes),
                          QString::number(rule.cooldownMinutes));
    return lines.join(u'\n');
}

QString VovCoordinator::activityText(const QList<ActivitySession>& sessions, const QDateTime& from,
                                     const QDateTime& to) {
    QHash<QString, double> seconds;
    std::vector<QString> order; // first appearance, for a stable text when sums are equal
    for (const ActivitySession& session : sessions) {
        if (session.startedAt < from || session.startedAt > to)
            continue;
        auto it = seconds.find(session.applicationName);
        if (it == seconds.end()) {
            order.push_back(session.applicationName);
            it = seconds.insert(session.applicationName, 0);
        }
        *it += session.durationSeconds;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString& a, const QString& b) { return seconds.value(a) > seconds.value(b); });
    QStringList entries;
    for (size_t i = 0; i < order.size() && i < size_t(kActivityApplicationsShown); ++i)
        entries << order[i] + u' ' + QString::number(qint64(seconds.value(order[i]) / 60)) +
                       QStringLiteral(" min");
    return entries.join(QStringLiteral("; "));
}

QCoro::Task<QString> VovCoordinator::activitySummary(QDateTime from, QDateTime to) {
    co_return activityText(m_activity->history(), from, to);
}

CoordinatorClosures VovCoordinator::closures(QPointer<VovCoordinator> coordinator) {
    const Weak self = std::move(coordinator);
    CoordinatorClosures closures;
    closures.librarianProvider = [self] { return librarianProviderOf(self); };
    closures.librarianConfig = [self] { return librarianConfigOf(self); };
    closures.observationLink = [self](QUuid id) { return linkObservation(self, id); };
    closures.activityText = [self](QDateTime from, QDateTime to) {
        return activityOf(self, std::move(from), std::move(to));
    };
    closures.situation = [self] { return situationOf(self); };
    closures.rulesText = [self] { return rulesOf(self); };
    closures.newObservation = [self](DatedObservation observation) {
        return linkObservation(self, observation.id);
    };
    closures.dataSources = [self] { return dataSourcesOf(self); };
    closures.proactiveMessages = [self] { return proactiveMessagesOf(self); };
    // Only called while the coordinator lives; afterwards the model error of its absence.
    closures.compose = composeWhileAlive(QPointer<QObject>(self.data()),
                                         [self](AccountabilityRule rule, double durationSeconds) {
                                             return composeOf(self, std::move(rule), durationSeconds);
                                         });
    return closures;
}

QCoro::Task<void> VovCoordinator::wireAsyncServices() {
    const Weak self(this);
    CoordinatorClosures wired = closures(self);

    m_interventions->setCompose(wired.compose);

    LibrarianCollaborators librarian;
    librarian.providerProvider = wired.librarianProvider;
    librarian.configProvider = wired.librarianConfig;
    librarian.observations = m_observations.get();
    librarian.reference = m_reference.get();
    librarian.usage = m_usage.get();
    librarian.observationLinkHook = wired.observationLink;
    m_librarian->configure(std::move(librarian));

    m_rollover->setActivitySummaryProvider(wired.activityText);

    m_liveRetrieval = std::make_shared<NativeMemoryRetrieval>(*m_reference, *m_observations, *m_summaries,
                                                              *m_sessions, *m_memory, wired.situation);
    m_toolExecutor->swapRetrieval(m_liveRetrieval);
    m_toolExecutor->setProviders(wired.rulesText, wired.proactiveMessages, wired.newObservation);

    auto access = std::make_shared<VovDataAccessService>(wired.dataSources);
    m_toolExecutor->setVovDataProviders([access] { return listSources(access); },
                                        [access](QString source, std::optional<QString> subpath) {
                                            return listFiles(access, std::move(source), std::move(subpath));
                                        },
                                        [access](QString source, QString path, std::optional<int> tailLines) {
                                            return readFile(access, std::move(source), std::move(path),
                                                            tailLines);
                                        });

    wireMemeClassifier();

    // The first load of the memes, off the GUI thread, and the community packs when 15 minutes
    // have passed; it publishes the summary. Later refreshes reload only on a change.
    co_await m_memeOperations->startUp(m_clock->now());
}

} // namespace wobblefen
