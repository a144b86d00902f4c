#include "support/NoWebBrowser.h"

#include <QFile>
#include <QtGlobal>

namespace wobblefen::test {

NoWebBrowser::NoWebBrowser() {
    for (Saved& saved : m_saved) {
        if (qEnvironmentVariableIsSet(saved.name))
            saved.value = qgetenv(saved.name);
        qunsetenv(saved.name);
    }
    qputenv("PATH", QFile::encodeName(m_emptyPath.path()));
}

NoWebBrowser::~NoWebBrowser() {
    for (const Saved& saved : m_saved) {
        if (saved.value)
            qputenv(saved.name, *saved.value);
        else
            qunsetenv(saved.name);
    }
}

} // namespace wobblefen::test
