#pragma once

#include "librarian/VovDataAccessLogic.h"
#include "records/VovDataSource.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <variant>

namespace wobblefen {

// Read-only access to the folders the user registered as app data sources: the list of sources,
// one folder's entries and the tail of one text file, each answered as a text for the model
// (refusals and failures included). Keeps no state: every call asks for the current sources, and
// the file-system work runs on the thread pool.
class VovDataAccessService {
public:
    using SourcesProvider = std::function<QCoro::Task<QList<VovDataSource>>()>;

    explicit VovDataAccessService(SourcesProvider sourcesProvider);

    QCoro::Task<QString> listSources() const;
    // A missing subpath lists the source's root.
    QCoro::Task<QString> listFiles(QString source, std::optional<QString> subpath) const;
    // A missing `tailLines` reads the default number of lines.
    QCoro::Task<QString> readFile(QString source, QString path, std::optional<int> tailLines) const;

    // The enabled source named `name` (ignoring case), or why there is none.
    static std::variant<VovDataSource, VovDataAccessError> locate(const QList<VovDataSource>& sources,
                                                                  const QString& name);

private:
    SourcesProvider m_sourcesProvider;
};

} // namespace wobblefen
