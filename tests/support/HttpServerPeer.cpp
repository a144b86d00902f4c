#include "HttpServerPeer.h"

#include "server/TlsCertificate.h"

namespace wobblefen::test {

HttpServerPeer::HttpServerPeer(bool tls, const QList<Answer>& answers, Load load) : m_tls(tls) {
    QStringList arguments{QStringLiteral(WOBBLEFEN_TEST_SUPPORT_DIR "/http_server_peer.py")};
    if (tls) {
        const QString key = m_folder.filePath(QStringLiteral("key.pem"));
        writeSelfSignedCertificate(certificatePath(), key);
        arguments << QStringLiteral("--tls") << certificatePath() << key;
    }
    if (load.busy)
        arguments << QStringLiteral("--busy");
    if (load.jitterSeed)
        arguments << QStringLiteral("--jitter") << QString::number(*load.jitterSeed);
    for (const Answer& answer : answers)
        arguments << QStringLiteral("%1,%2,%3,%4")
                         .arg(QLatin1String(answer.said), QLatin1String(answer.ending))
                         .arg(answer.waitSeconds)
                         .arg(QLatin1String(answer.framing));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(10000))
        return;
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(20000))
            return;
    }
    m_port = m_process.readLine().trimmed().toInt();
}

HttpServerPeer::~HttpServerPeer() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QUrl HttpServerPeer::baseURL() const {
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2/v1").arg(QLatin1String(m_tls ? "https" : "http")).arg(m_port));
}

void HttpServerPeer::readLines() {
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine();
        if (line.startsWith("ended "))
            ++m_ended;
        else if (line.startsWith("reused "))
            ++m_reused;
    }
}

int HttpServerPeer::ended() {
    readLines();
    return m_ended;
}

int HttpServerPeer::reused() {
    readLines();
    return m_reused;
}

} // namespace wobblefen::test
