#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace wobblefen::test {

// The model service of model_peer.py, a program on Python's standard library and python3-h2, as
// other services are written: plain HTTP/1.1, TLS offering http/1.1 only, TLS offering h2 as well,
// TLS offering h2 alone, which ends every HTTP/1.1 request's connection unanswered, and plain HTTP/1.1
// on Python's http.server. Each case is a list of answers that requests under its own path get in turn,
// so one peer serves many cases; each answer chooses its framing, its pace and how its connection ends.
class ScriptedModelPeer {
public:
    enum class Transport { plain, tls, tlsOfferingH2, tlsOfferingOnlyH2 };

    struct Answer {
        int status = 200;
        QByteArray body;
        // That many more bytes of "a" after the body.
        qint64 flood = 0;
        // "close", "length" or "chunked" (HTTP/1.1 only).
        QByteArray framing = "close";
        // Whether the framing ends: the length's last byte, the last chunk, END_STREAM.
        bool complete = true;
        int pieces = 1;
        int pauseMs = 20;
        // fin, reset, finreset, pausereset, resetafter, notify, nonotify, silence, rst_stream, goaway
        // (see model_peer.py).
        QByteArray ending = "fin";
        // For resetafter: how long after the last write the reset comes.
        int resetAfterMs = 0;
        // Nothing is sent: the connection ends as `ending` says once the request is in.
        bool unanswered = false;
        // With `unanswered`: written before the connection ends, e.g. part of a head.
        QByteArray said = {};
    };

    ScriptedModelPeer();
    ~ScriptedModelPeer();
    ScriptedModelPeer(const ScriptedModelPeer&) = delete;
    ScriptedModelPeer& operator=(const ScriptedModelPeer&) = delete;

    bool isRunning() const { return m_ports[0] > 0; }
    // "<scheme>://127.0.0.1:<port>/<case>/v1"; tlsOfferingOnlyH2 closes an HTTP/1.1 client's connection
    // unanswered.
    QUrl baseURL(Transport transport, const QString& caseId) const;
    // Plain HTTP/1.1 on Python's http.server: answers framed by the close, each piece its own write.
    QUrl baseURLOnHttpServer(const QString& caseId) const;
    // The self-signed certificate both TLS ports show (PEM), for the client to trust.
    QString certificatePath() const { return m_folder.filePath(QStringLiteral("cert.pem")); }
    // Scripts a case; false when the peer did not take it.
    bool script(const QString& caseId, const QList<Answer>& answers);
    // How many requests of the case have come so far, answered or not; -1 when the peer did not say.
    int served(const QString& caseId);

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    int m_ports[5] = {0, 0, 0, 0, 0};
};

} // namespace wobblefen::test
