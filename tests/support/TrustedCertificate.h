#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace wobblefen::test {

// Trusts a peer's self-signed certificate (PEM) for the TLS connections this process makes, until
// it goes.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const QString& path) {
        QSslConfiguration withPeer = m_before;
        withPeer.addCaCertificates(QSslCertificate::fromPath(path));
        QSslConfiguration::setDefaultConfiguration(withPeer);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_before); }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

private:
    QSslConfiguration m_before = QSslConfiguration::defaultConfiguration();
};

} // namespace wobblefen::test
