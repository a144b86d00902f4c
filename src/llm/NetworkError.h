#pragma once

#include "core/Error.h"

#include <QNetworkReply>
#include <QString>

namespace wobblefen {

// A transport failure of a request: refused or dropped connection, timeout, TLS, a broken body.
class NetworkError final : public Error {
public:
    NetworkError(QNetworkReply::NetworkError code, QString text) : m_code(code), m_text(std::move(text)) {}

    // The failure of a finished reply. Qt's texts name the URL, never a header.
    static NetworkError fromReply(const QNetworkReply& reply);
    // A streamed reply whose connection ended before anything showed it whole.
    static NetworkError replyCut();

    QNetworkReply::NetworkError code() const { return m_code; }
    QString description() const override { return m_text; }

private:
    QNetworkReply::NetworkError m_code;
    QString m_text;
};

} // namespace wobblefen
