#include "librarian/VovDataAccessService.h"

#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace wobblefen {

namespace {

using SourcesProvider = VovDataAccessService::SourcesProvider;

// The operations run as free coroutines over a copy of the provider, so a service that is
// replaced or dropped while a call is under way leaves that call unharmed.

QCoro::Task<QString> listSourcesWith(SourcesProvider provider) {
    const QList<VovDataSource> sources = co_await provider();
    if (sources.isEmpty())
        co_return QStringLiteral("no app data sources configured (the user can add them in Settings)");
    // The home folder is looked up off the GUI thread, like every other file-system question.
    co_return co_await QtConcurrent::run([sources] {
        QStringList lines;
        for (const VovDataSource& source : sources) {
            lines << QStringLiteral("- ") + source.name + QStringLiteral(": ") +
                         VovDataAccessLogic::expandTilde(source.rootPath) +
                         (source.enabled ? QString() : QStringLiteral(" (disabled)"));
        }
        return lines.join(u'\n');
    });
}

QCoro::Task<QString> listFilesWith(SourcesProvider provider, QString name, std::optional<QString> subpath) {
    const auto located = VovDataAccessService::locate(co_await provider(), name);
    if (const auto* error = std::get_if<VovDataAccessError>(&located))
        co_return error->message;
    co_return co_await QtConcurrent::run(&VovDataAccessLogic::listFiles,
                                         std::get<VovDataSource>(located).rootPath, subpath);
}

QCoro::Task<QString> readFileWith(SourcesProvider provider, QString name, QString path,
                                  std::optional<int> tailLines) {
    const auto located = VovDataAccessService::locate(co_await provider(), name);
    if (const auto* error = std::get_if<VovDataAccessError>(&located))
        co_return error->message;
    co_return co_await QtConcurrent::run(&VovDataAccessLogic::readFile,
                                         std::get<VovDataSource>(located).rootPath, path, tailLines);
}

} // namespace

VovDataAccessService::VovDataAccessService(SourcesProvider sourcesProvider)
    : m_sourcesProvider(std::move(sourcesProvider)) {}

QCoro::Task<QString> VovDataAccessService::listSources() const {
    return listSourcesWith(m_sourcesProvider);
}

QCoro::Task<QString> VovDataAccessService::listFiles(QString source, std::optional<QString> subpath) const {
    return listFilesWith(m_sourcesProvider, std::move(source), std::move(subpath));
}

QCoro::Task<QString> VovDataAccessService::readFile(QString source, QString path,
                                                    std::optional<int> tailLines) const {
    return readFileWith(m_sourcesProvider, std::move(source), std::move(path), tailLines);
}

std::variant<VovDataSource, VovDataAccessError>
VovDataAccessService::locate(const QList<VovDataSource>& sources, const QString& name) {
    for (const VovDataSource& source : sources) {
        if (source.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!source.enabled)
            return VovDataAccessError{QStringLiteral("refused: source '") + source.name +
                                      QStringLiteral("' is disabled in Settings")};
        return source;
    }
    return VovDataAccessError{QStringLiteral("error: unknown app data source '") + name +
                              QStringLiteral("' (use apps_list_sources)")};
}

} // namespace wobblefen
