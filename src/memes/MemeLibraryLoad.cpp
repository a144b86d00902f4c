#include "memes/MemeLibraryLoad.h"

#include "memes/MemeLibraryConstants.h"
#include "memes/MemeNames.h"
#include "records/JSONFileStore.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <map>

#include <sys/stat.h>

namespace wobblefen::MemeLibraryLoad {

namespace {

using namespace MemeLibraryConstants;

// One stat, the time kept in UTC: every poll takes these stamps, and QFileInfo's local times look
// up the zone for each.
void stamp(MemeLibraryStamps& stamps, const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    const qint64 milliseconds = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    stamps.insert(path, QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()));
}

QString inFolder(const QString& directory, const QString& name) {
    return directory + u'/' + name;
}

bool isSwitchedOff(const QMap<QString, FolderSettings::Entry>& map, const QString& id) {
    const auto it = map.constFind(id);
    return it != map.constEnd() && !it->enabled;
}

struct KeyLess {
    bool operator()(const QString& a, const QString& b) const { return MemeNames::keyLess(a, b); }
};

} // namespace

MemeLibraryStamps stamps(const Folders& folders, const FolderDiscovery& discovery) {
    MemeLibraryStamps result;
    stamp(result, folders.userDirectory);
    stamp(result, inFolder(folders.userDirectory, manifestFileName()));
    stamp(result, inFolder(folders.userDirectory, folderSettingsFileName()));
    if (folders.bundledDirectory)
        stamp(result, inFolder(*folders.bundledDirectory, manifestFileName()));
    if (discovery.communityContainer)
        stamp(result, *discovery.communityContainer);
    for (const DiscoveredFolder& folder : discovery.folders) {
        stamp(result, folder.directory);
        stamp(result, inFolder(folder.directory, manifestFileName()));
    }
    return result;
}

MemeLibraryStamps currentStamps(const Folders& folders) {
    return stamps(folders, MemeScanner::discoverFolders(folders.userDirectory));
}

Plan prepare(const Folders& folders) {
    Plan plan;
    const FolderDiscovery discovery = MemeScanner::discoverFolders(folders.userDirectory);
    plan.stamps = stamps(folders, discovery);

    const JSONFileStore settingsStore(inFolder(folders.userDirectory, folderSettingsFileName()));
    plan.settings = settingsStore.load<FolderSettings>().value_or(FolderSettings());

    plan.folderStates.append(
        {defaultFolderID(), defaultFolderName(), false, true, folders.userDirectory, {}});
    for (const DiscoveredFolder& folder : discovery.folders)
        plan.folderStates.append({folder.id, folder.name, folder.isCommunity, true, folder.directory, {}});
    for (FolderState& state : plan.folderStates) {
        state.enabled =
            !isSwitchedOff(state.isCommunity ? plan.settings.community : plan.settings.folders, state.id);
        // Disabled folders are read too, so that their broken manifests are reported.
        state.entries = MemeScanner::readEntries(state, plan.problems);
    }

    // The starter memes ride the root folder's switch; only what their manifest lists counts.
    if (folders.bundledDirectory && !isSwitchedOff(plan.settings.folders, defaultFolderID())) {
        const auto manifest = MemeScanner::readManifest(
            inFolder(*folders.bundledDirectory, manifestFileName()), std::nullopt, plan.problems);
        if (manifest) {
            for (const MemeManifestEntry& entry : manifest->memes)
                plan.jobs.append({entry, *folders.bundledDirectory, std::nullopt, std::nullopt});
        }
    }

    // Load order: packs, then user folders, then the root folder, each group in name order; a
    // later meme replaces an earlier one of the same file name.
    QList<const FolderState*> order;
    for (const FolderState& state : std::as_const(plan.folderStates))
        order.append(&state);
    const auto rank = [](const FolderState* state) {
        if (state->isCommunity)
            return 0;
        return state->id == defaultFolderID() ? 2 : 1;
    };
    std::stable_sort(order.begin(), order.end(), [&rank](const FolderState* a, const FolderState* b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return MemeNames::less(a->name, b->name);
    });
    for (const FolderState* state : std::as_const(order)) {
        if (!state->enabled)
            continue;
        const auto context = state->issueContext();
        for (const MemeManifestEntry& entry : state->entries)
            plan.jobs.append({entry, state->directory, state->id, context});
    }
    return plan;
}

ValidationResult validate(const Job& job) {
    return MemeScanner::validate(job.entry, job.directory, job.folderID, job.context);
}

MemeLibraryState assemble(Plan plan, const QList<ValidationResult>& results) {
    std::map<QString, Meme, KeyLess> byID;
    QStringList problems = std::move(plan.problems);
    for (const ValidationResult& result : results) {
        if (result.isSuccess())
            byID.insert_or_assign(MemeNames::key(result.meme().id), result.meme());
        else
            problems.append(result.problem());
    }

    MemeLibraryState state;
    state.memes.reserve(qsizetype(byID.size()));
    for (auto& [id, meme] : byID)
        state.memes.append(std::move(meme));
    state.issues = std::move(problems);
    for (const FolderState& folder : std::as_const(plan.folderStates)) {
        if (folder.id == defaultFolderID())
            state.userEntries = folder.entries;
    }
    state.folderStates = std::move(plan.folderStates);
    state.folderSettings = std::move(plan.settings);
    state.manifestTimestamps = std::move(plan.stamps);
    state.hasLoaded = true;
    return state;
}

} // namespace wobblefen::MemeLibraryLoad
