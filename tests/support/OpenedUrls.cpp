#include "support/OpenedUrls.h"

#include <QDesktopServices>

namespace wobblefen::test {

OpenedUrls::OpenedUrls(QStringList schemes) : m_schemes(std::move(schemes)) {
    for (const QString& scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

OpenedUrls::~OpenedUrls() {
    for (const QString& scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

} // namespace wobblefen::test
