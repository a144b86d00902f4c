#include "ScriptedModelPeer.h"

#include "server/TlsCertificate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace wobblefen::test {

namespace {

bool readLine(QProcess& process, QByteArray& line, int timeoutMs) {
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(timeoutMs))
            return false;
    }
    line = process.readLine().trimmed();
    return true;
}

} // namespace

ScriptedModelPeer::ScriptedModelPeer() {
    const QString key = m_folder.filePath(QStringLiteral("key.pem"));
    writeSelfSignedCertificate(certificatePath(), key);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(WOBBLEFEN_TEST_SUPPORT_DIR "/model_peer.py"), certificatePath(), key});
    QByteArray line;
    if (!m_process.waitForStarted(10000) || !readLine(m_process, line, 20000))
        return;
    const QJsonObject ports = QJsonDocument::fromJson(line).object();
    m_ports[0] = ports.value(QStringLiteral("plain")).toInt();
    m_ports[1] = ports.value(QStringLiteral("tls")).toInt();
    m_ports[2] = ports.value(QStringLiteral("h2")).toInt();
    m_ports[3] = ports.value(QStringLiteral("h2only")).toInt();
    m_ports[4] = ports.value(QStringLiteral("stdlib")).toInt();
}

ScriptedModelPeer::~ScriptedModelPeer() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QUrl ScriptedModelPeer::baseURL(Transport transport, const QString& caseId) const {
    const char* scheme = transport == Transport::plain ? "http" : "https";
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/%3/v1")
                    .arg(QLatin1String(scheme))
                    .arg(m_ports[int(transport)])
                    .arg(caseId));
}

QUrl ScriptedModelPeer::baseURLOnHttpServer(const QString& caseId) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/v1").arg(m_ports[4]).arg(caseId));
}

bool ScriptedModelPeer::script(const QString& caseId, const QList<Answer>& answers) {
    QJsonArray list;
    for (const Answer& answer : answers) {
        list.append(QJsonObject{{QStringLiteral("status"), answer.status},
                                {QStringLiteral("body"), QString::fromLatin1(answer.body.toBase64())},
                                {QStringLiteral("flood"), answer.flood},
                                {QStringLiteral("framing"), QString::fromLatin1(answer.framing)},
                                {QStringLiteral("complete"), answer.complete},
                                {QStringLiteral("pieces"), answer.pieces},
                                {QStringLiteral("pause_ms"), answer.pauseMs},
                                {QStringLiteral("unanswered"), answer.unanswered},
                                {QStringLiteral("said"), QString::fromLatin1(answer.said.toBase64())},
                                {QStringLiteral("ending"), QString::fromLatin1(answer.ending)},
                                {QStringLiteral("reset_after_ms"), answer.resetAfterMs}});
    }
    const QJsonObject line{{QStringLiteral("id"), caseId}, {QStringLiteral("answers"), list}};
    m_process.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    QByteArray ack;
    return readLine(m_process, ack, 20000) && ack == "ok " + caseId.toUtf8();
}

int ScriptedModelPeer::served(const QString& caseId) {
    const QJsonObject question{{QStringLiteral("served"), caseId}};
    m_process.write(QJsonDocument(question).toJson(QJsonDocument::Compact) + '\n');
    QByteArray answer;
    const QByteArray prefix = "served " + caseId.toUtf8() + ' ';
    if (!readLine(m_process, answer, 20000) || !answer.startsWith(prefix))
        return -1;
    bool valid = false;
    const int count = answer.mid(prefix.size()).toInt(&valid);
    return valid ? count : -1;
}

} // namespace wobblefen::test
