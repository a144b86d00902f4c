#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace wobblefen::test {

// Takes the URLs the app hands the desktop (QDesktopServices::openUrl) for the given schemes while
// it lives, instead of a browser; records them in order.
class OpenedUrls final : public QObject {
    Q_OBJECT
public:
    explicit OpenedUrls(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https")});
    ~OpenedUrls() override;

    const QList<QUrl>& urls() const { return m_urls; }

public Q_SLOTS:
    void open(const QUrl& url) { m_urls << url; }

private:
    QStringList m_schemes;
    QList<QUrl> m_urls;
};

} // namespace wobblefen::test
