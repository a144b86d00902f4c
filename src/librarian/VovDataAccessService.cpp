#include "librarian/VovDataAccessService.h"

#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace wobblefen {

namespace {

using SourcesProvider = VovDataAccessService::SourcesProvider;

// The operations run as free coroutines over a copy of the provider, so a service that is
// replaced or dropped while a call is under way leaves that call unharmed.

// Each awaited future is a named local: g++ 12 destroys a capturing lambda that is a temporary of
// an awaited expression twice.

QString sourceLines(const QList<VovDataSource>& sources) {
    QStringList lines;
    for (const VovDataSource& source : sources) {
        lines << QStringLiteral("- ") + source.name + QStringLiteral(": ") +
                     VovDataAccessLogic::expandTilde(source.rootPath) +
                     (source.enabled ? QString() : QStringLiteral(" (disabled)"));
    }
    return lines.join(u'\n');
}

QCoro::Task<QString> listSourcesWith(SourcesProvider provider) {
    const QList<VovDataSource> sources = co_await provider();
    if (sources.isEmpty())
        co_return QStringLiteral("no app data sources configured (the user can add them in Settings)");
    // Home folders are looked up off the GUI thread, like every other file-system question.
    QFuture<QString> lines = QtConcurrent::run(&sourceLines, sources);
    co_return co_await lines;
}

QCoro::Task<QString> listFilesWith(SourcesProvider provider, QString name, std::optional<QString> subpath) {
    const QList<VovDataSource> sources = co_await provider();
    const auto located = VovDataAccessService::locate(sources, name);
    if (const auto* error = std::get_if<VovDataAccessError>(&located))
        co_return error->message;
    QFuture<QString> listing =
        QtConcurrent::run(&VovDataAccessLogic::listFiles, std::get<VovDataSource>(located).rootPath, subpath);
    co_return co_await listing;
}

QCoro::Task<QString> readFileWith(SourcesProvider provider, QString name, QString path,
                                  std::optional<int> tailLines) {
    const QList<VovDataSource> sources = co_await provider();
    const auto located = VovDataAccessService::locate(sources, name);
    if (const auto* error = std::get_if<VovDataAccessError>(&located))
        co_return error->message;
    QFuture<QString> contents = QtConcurrent::run(&VovDataAccessLogic::readFile,
                                                  std::get<VovDataSource>(located).rootPath, path, tailLines);
    co_return co_await contents;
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
