#pragma once

#include "server/base/Lifetime.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTimer>
#include <QtGlobal>

#include <QCoroTask>

#include <sys/types.h>

#include <coroutine>
#include <memory>

class QObject;
class QSocketNotifier;
class QTcpSocket;

namespace wobblefen::server {

class HeapGiveBack;
class TlsContext;
class TlsSession;

// The bytes of one client connection, plain or over TLS: its reading, its output queue and the
// back-pressure on it, and its endings. The connection's descriptor is read here rather than by
// Qt's socket, which takes the end of the client's input for the end of the connection and closes
// it, answers still to come or not; at most kReadAheadBytes of the client's bytes (over TLS,
// decrypted) are held. Output goes through the socket, a little at a time as the client takes it.
//
// It lives inside the request cycle it carries, and tells it what happens through `Events`. It has
// the connection's two timers: it runs them itself during a TLS handshake and once the connection
// is closing, and in between tells the cycle when they fire.
class HttpTransport {
public:
    // What the transport tells the request cycle it carries; once the cycle has it close, only
    // `ended`.
    class Events {
    public:
        // The TLS handshake is done.
        virtual void handshaken() = 0;
        virtual void inputArrived() = 0;
        // The client ended its input (a half-close, or over TLS its close_notify, or both).
        virtual void inputEnded() = 0;
        // The socket handed some of the output to the kernel.
        virtual void outputTaken() = 0;
        // The descriptor is gone: reset by the client, or a write failed.
        virtual void lost() = 0;
        virtual void idlePassed() = 0;
        virtual void deadlinePassed() = 0;
        // The transport ended the connection: its handshake failed, or its closing is done.
        virtual void ended() = 0;

    protected:
        ~Events() = default;
    };

    // Unsent output past which the next request waits (and, over TLS, reading).
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024;
    // How much the socket reads ahead of the request being read.
    static constexpr qint64 kReadAheadBytes = 64 * 1024;

    // Takes over the connected socket as a child of `owner`, which the timers and the socket's
    // signals are bound to; with `tls`, its handshake starts at once (a deadline bounds it). Freed
    // output is told to `giveBack`. `owner` keeps `lifetime` and outlives the transport.
    HttpTransport(QObject& owner, Events& events, QTcpSocket* socket, const TlsContext* tls,
                  HeapGiveBack& giveBack, const Lifetime& lifetime, int idleTimeoutMs, int headTimeoutMs);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    bool overTls() const { return m_overTls; }
    const QHostAddress& peer() const { return m_peer; }
    // Null once let go of.
    QTcpSocket* socket() const { return m_socket; }
    // The socket is still the connection's, and connected.
    bool connectedNow() const;

    // The timers of the request under way: nothing moving for a while, and the head's or body's
    // deadline.
    void restartIdle() { m_idle->start(); }
    void stopIdle() { m_idle->stop(); }
    void startDeadline(int ms) { m_deadline->start(ms); }
    void stopDeadline() { m_deadline->stop(); }
    bool deadlineRunning() const { return m_deadline->isActive(); }

    // Reads on, unless the input is over or the descriptor gone.
    void resumeReading();
    qint64 inputAvailable() const { return m_received.size(); }
    QByteArray readInput(qint64 most);
    bool inputEnded() const { return m_inputEnded; }
    // Whatever the route waits on for this client stops.
    void markInputEnded();

    // Queues bytes for the client; they are handed to the socket as it takes them.
    void sendBytes(const QByteArray& bytes);
    // Sends `bytes`, after `head` if any. The head goes out with the start of what follows it, in
    // one write and over TLS in one record: sent on its own, the bytes after it would wait for the
    // client's acknowledgement of it wherever a stack holds small segments back. The rest follows
    // as it is, shared rather than copied.
    void sendWithHead(QByteArray head, const QByteArray& bytes);
    // Hands bytes to the socket at once, over TLS encrypted; false once the connection was let go of.
    bool writeOut(const QByteArray& bytes);
    // Unsent, in the socket or still queued.
    qint64 pendingBytes() const;
    // Bounds what the kernel holds unsent, for a streamed answer (once a connection).
    void boundUnsent();
    // Suspends while the client is behind with what it was sent; false once it has gone. The idle
    // timer runs meanwhile.
    QCoro::Task<bool> waitForRoom();

    // How the connection ends when it is let go of: closed, or reset, so that the client cannot take
    // an answer cut short for whole.
    enum class Ending { drop, reset };
    // The one place a connection ends at once, plain or TLS, without a word of TLS: the socket is
    // no longer watched nor written, and closes once Qt is done with it.
    void letGo(Ending ending);
    // The client's input matters no more (it was refused on arrival): the close does not wait
    // for its end.
    void ignoreInput() { m_inputIgnored = true; }
    // Closes once the client has had everything (over TLS, with close_notify after it): input is
    // read and dropped meanwhile, so that closing does not reset the connection under the answer,
    // within a bound: the `unreadBody` a refused request announced and a little more. Tells `ended`
    // when done.
    void close(qint64 unreadBody);
    // While closing: hands the socket what it holds now, and ends if that was all.
    void flush();
    // The cycle has ended: nothing is watched or timed any more.
    void end();
    // The connection goes with an answer cut short: its close resets it.
    void resetOnClose();

private:
    enum class Phase { handshake, open, closing, over };

    void receive();
    void receiveTls();
    // A read that brought nothing (-1 with `error`, or 0): nothing yet, the end of the input, or a reset.
    void receivedNothing(ssize_t got, int error);
    // A TLS connection's reading goes on from what its session holds, without waiting for the
    // descriptor.
    void queueReceive();
    void onReadyRead();
    void onInputEnded();
    void onBytesWritten();
    void onDisconnected();
    void onIdle();
    void onDeadline();
    // Nothing watches the descriptor any more: it is about to close, or has closed.
    void stopReading();
    void dropInput();
    // Input that comes once the connection is closing, of which only so much is taken.
    void discardInput();
    void closeIfFlushed();
    // Ends a handshake or a closing: the cycle is told.
    void finish(Ending ending);
    void feedSocket();
    bool writeOut(const char* bytes, qsizetype size);
    // Hands the socket what the TLS session has for the client.
    void sendTlsOutput();
    qint64 unsentBytes() const;

    QObject& m_owner;
    Events& m_events;
    // Null once let go of.
    QTcpSocket* m_socket;
    // The TLS session over the socket, for as long as the socket is the connection's.
    std::unique_ptr<TlsSession> m_tls;
    const bool m_overTls;
    HeapGiveBack& m_giveBack;
    const Lifetime& m_lifetime;
    QHostAddress m_peer;
    Phase m_phase;
    // The socket's readiness, and what was read of it (over TLS, decrypted).
    QSocketNotifier* m_reader = nullptr;
    QByteArray m_received;
    bool m_inputEnded = false;
    bool m_inputIgnored = false;
    bool m_readingStopped = false;
    bool m_receiveQueued = false;
    // Over TLS, reading waits while the client is behind with what it was sent.
    bool m_readingHeldForOutput = false;
    // Over TLS, queued for the client beyond what the socket holds.
    QByteArray m_outgoing;
    qsizetype m_outgoingAt = 0;
    // What the kernel holds unsent was bounded for a streamed answer.
    bool m_unsentBounded = false;
    // What a closing connection has read and dropped, and the most it takes.
    qint64 m_discarded = 0;
    qint64 m_discardable = 0;
    bool m_halfClosed = false;
    // Reset by anything that moves.
    // The stream waiting for the socket to take its bytes.
    const std::shared_ptr<std::coroutine_handle<>> m_progressWaiter =
        std::make_shared<std::coroutine_handle<>>();
    QTimer* m_idle;
    // The handshake's deadline, the head's or the body's, then how long a closing connection may
    // linger.
    QTimer* m_deadline;
};

} // namespace wobblefen::server
