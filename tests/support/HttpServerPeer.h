#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

namespace wobblefen::test {

// The model service of http_server_peer.py: Python's http.server with an HTTP/1.1 handler that
// answers part of a reply to the close and then ends the connection itself, plain or over TLS.
class HttpServerPeer {
public:
    // One answer: what the reply says after its words ("nothing", "finish" or "done"),
    // how the handler ends the connection ("reset", "fin", or "keep" for the next request) and how
    // many seconds after the last event, and how the body is framed ("close", "close10" — to the close
    // under an HTTP/1.0 status line —, "length" or "chunked"; an ended connection cuts a length or
    // chunks short of their end).
    struct Answer {
        const char* said = "nothing";
        const char* ending = "reset";
        double waitSeconds = 0.5;
        const char* framing = "close";
    };

    // How the service's process is loaded. `busy`: the server runs in a thread of a process whose main
    // thread keeps the interpreter busy (and runs a short program now and then), so its writes and
    // its close wait for the interpreter; `jitterSeed`: each write and the end of each connection come
    // after a random pause of up to 20 ms more, drawn from that seed.
    struct Load {
        bool busy = false;
        std::optional<quint32> jitterSeed;
    };

    // Requests get `answers` in turn, the last one again once they run out.
    HttpServerPeer(bool tls, const QList<Answer>& answers, Load load);
    HttpServerPeer(bool tls, const QList<Answer>& answers) : HttpServerPeer(tls, answers, Load{}) {}
    ~HttpServerPeer();
    HttpServerPeer(const HttpServerPeer&) = delete;
    HttpServerPeer& operator=(const HttpServerPeer&) = delete;

    bool isRunning() const { return m_port > 0; }
    // "http(s)://127.0.0.1:<port>/v1".
    QUrl baseURL() const;
    // The self-signed certificate a TLS peer shows (PEM), for the client to trust.
    QString certificatePath() const { return m_folder.filePath(QStringLiteral("cert.pem")); }
    // How many connections the handler has ended so far.
    int ended();
    // How many requests came on a connection that had carried an answer before.
    int reused();

private:
    bool m_tls;
    QTemporaryDir m_folder;
    QProcess m_process;
    int m_port = 0;
    int m_ended = 0;
    int m_reused = 0;

    void readLines();
};

} // namespace wobblefen::test
