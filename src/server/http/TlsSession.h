#pragma once

#include <QByteArray>

#include <utility>

using SSL = struct ssl_st;
using BIO = struct bio_st;

namespace wobblefen::server {

class TlsContext;

// The server's end of one TLS connection, kept apart from the socket: the connection hands it what
// it read of the client and sends what it gives out, so that the connection alone decides when to
// read, write and close (and so the end of the client's input is its own to handle).
class TlsSession {
public:
    explicit TlsSession(const TlsContext& context);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Bytes read from the client.
    void take(const char* bytes, qsizetype size);
    // How many of `bytes`, which follow what was taken, start at most `most` records (less the
    // records they start): a record of a few bytes (a key update, an empty record) costs a
    // decryption like a full one, so the client is read so many records at a time.
    qsizetype recordsWithin(const char* bytes, qsizetype size, int& most) const;
    // Taken and not yet decrypted, or decrypted and not yet read, or the end of the input not yet
    // told.
    bool holdsInput() const;

    enum class Handshake { done, more, failed };
    Handshake handshake();

    // `some`: bytes were added; `more`: more must be read from the client first; `ended`: the
    // client's close_notify has come (after everything before it was read); `failed`: the client's
    // bytes are not TLS in order.
    enum class Input { some, more, ended, failed };
    // Decrypts at most `most` bytes onto the end of `into`.
    Input read(QByteArray& into, qint64 most);

    // Encrypts the bytes for the client; false when the session can no longer send.
    bool write(const char* bytes, qsizetype size);
    // close_notify: nothing more is sent.
    void closeNotify();
    bool closeNotifySent() const { return m_notifySent; }

    // What is to go to the client (handshake, records, alerts), in order, taken from the session.
    QByteArray takeOutput() { return std::exchange(m_output, QByteArray()); }

private:
    // Where the bytes taken stand in the client's records.
    struct Framing {
        // Of the record under way, once its header is whole.
        qint64 rest = 0;
        unsigned char header[5] = {};
        int headerHave = 0;
    };
    // Steps over the bytes, stopping before the start of record `most` + 1; gives how many it took
    // and lowers `most` by the records started.
    static qsizetype advance(Framing& framing, const char* bytes, qsizetype size, int& most);

    Framing m_framing;
    SSL* m_ssl;
    BIO* m_in;
    // Records are written straight into it, in place of a buffer of OpenSSL's that would be copied
    // out of again and would keep its largest size for the connection's life.
    QByteArray m_output;
    bool m_notifySent = false;
    // A read gave bytes and met the end of the input (or a fault) after them.
    bool m_endHeld = false;
};

} // namespace wobblefen::server
