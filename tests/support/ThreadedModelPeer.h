#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <thread>

namespace wobblefen::test {

// A model service on a thread of its own, over plain TCP or TLS, for what a service on the client's
// thread cannot do: send as fast as the loopback carries, whether the client reads or not, and end
// a connection the way other TLS stacks do (close_notify, then waiting for the client's own before
// closing, as Python's ssl unwrap does). It answers every request with the same answer.
class ThreadedModelPeer {
public:
    enum class Transport { plain, tls };
    enum class Framing { contentLength, chunked, closeDelimited };
    // How the connection ends once the body is written.
    enum class Ending {
        close,               // TCP close (over TLS: close_notify first)
        reset,               // TCP reset
        finThenReset,        // a FIN, then a reset: what Python's socketserver does with a handler
                             // that set SO_LINGER {1, 0} (shutdown(SHUT_WR), then close)
        closeWithoutNotify,  // over TLS: TCP close with no close_notify
        closeNotifyThenWait, // over TLS: close_notify, then the client's close_notify or close
        silence,             // nothing more until the client goes
    };

    struct Answer {
        QByteArray body;
        // Written after `body`, this many times over, each as one write.
        QByteArray repeated;
        qint64 repeat = 0;
        Framing framing = Framing::closeDelimited;
        Ending ending = Ending::close;
        // With a length or chunks: the connection is kept open after the answer, whole, and ended the
        // `ending` way (close or reset) as the next request on it arrives, which is not answered.
        bool endsAtNextRequest = false;
        // With `endsAtNextRequest`: the connection ends once half of that request's body was read,
        // so that the end meets a long request while the client still writes it.
        bool endsHalfwayThrough = false;
        // With `endsAtNextRequest`: the start of an answer written to that request (once it was
        // read whole) before the connection ends, once the client has had time to read it.
        QByteArray startOfNextAnswer;
    };

    ThreadedModelPeer(Transport transport, Answer answer);
    ~ThreadedModelPeer();
    ThreadedModelPeer(const ThreadedModelPeer&) = delete;
    ThreadedModelPeer& operator=(const ThreadedModelPeer&) = delete;

    // "http(s)://127.0.0.1:<port>/v1".
    QUrl baseURL() const;
    // The self-signed certificate a TLS peer shows (PEM), for the client to trust.
    QString certificatePath() const { return m_folder.filePath(QStringLiteral("cert.pem")); }
    // Requests answered; one met by the end of a kept connection is not counted.
    int requestCount() const { return m_requests.load(); }
    int connectionCount() const { return m_connections.load(); }
    // Connections on which the client answered the peer's close_notify with its own.
    int closeNotifyAnswers() const { return m_closeNotifyAnswers.load(); }

private:
    void serve();
    void answer(int socket);

    Transport m_transport;
    Answer m_answer;
    QTemporaryDir m_folder;
    void* m_context = nullptr; // SSL_CTX
    int m_listener = -1;
    // The connection being answered, for the destructor to break off.
    std::atomic<int> m_active = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_requests = 0;
    std::atomic<int> m_connections = 0;
    std::atomic<int> m_closeNotifyAnswers = 0;
    std::thread m_thread;
};

} // namespace wobblefen::test
