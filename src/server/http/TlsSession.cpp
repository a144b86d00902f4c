#include "server/http/TlsSession.h"

#include "server/http/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <limits>

namespace wobblefen::server {

namespace {

// The most one SSL_read is asked for: a record.
constexpr int kReadPiece = 16 * 1024;
// What a record adds to the bytes it carries, at most (header, padding, tag).
constexpr qsizetype kRecordOverhead = 256 + 5;

// A sink that appends what OpenSSL writes to the session's output.
BIO_METHOD* outputMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wobblefen output");
        BIO_meth_set_write(made, [](BIO* bio, const char* bytes, int size) {
            static_cast<QByteArray*>(BIO_get_data(bio))->append(bytes, size);
            return size;
        });
        BIO_meth_set_ctrl(made, [](BIO*, int command, long, void*) -> long {
            // Nothing is held back, so a flush is done at once; nothing else is known.
            return command == BIO_CTRL_FLUSH ? 1 : 0;
        });
        BIO_meth_set_create(made, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return made;
    }();
    return method;
}

} // namespace

TlsSession::TlsSession(const TlsContext& context)
    : m_ssl(SSL_new(context.handle())), m_in(BIO_new(BIO_s_mem())) {
    // An empty input means "read more", not the end: the connection tells the end itself.
    BIO_set_mem_eof_return(m_in, -1);
    BIO* out = BIO_new(outputMethod());
    BIO_set_data(out, &m_output);
    SSL_set_bio(m_ssl, m_in, out);
    SSL_set_accept_state(m_ssl);
}

TlsSession::~TlsSession() {
    // The BIOs go with it.
    SSL_free(m_ssl);
}

void TlsSession::take(const char* bytes, qsizetype size) {
    int unbounded = std::numeric_limits<int>::max();
    advance(m_framing, bytes, size, unbounded);
    BIO_write(m_in, bytes, int(size));
}

qsizetype TlsSession::recordsWithin(const char* bytes, qsizetype size, int& most) const {
    Framing framing = m_framing;
    return advance(framing, bytes, size, most);
}

qsizetype TlsSession::advance(Framing& framing, const char* bytes, qsizetype size, int& most) {
    qsizetype at = 0;
    while (at < size) {
        if (framing.rest > 0) {
            const qsizetype body = qsizetype(qMin<qint64>(framing.rest, size - at));
            at += body;
            framing.rest -= body;
            continue;
        }
        if (framing.headerHave == 0) {
            if (most <= 0)
                return at;
            --most;
        }
        framing.header[framing.headerHave++] = static_cast<unsigned char>(bytes[at++]);
        if (framing.headerHave == int(sizeof framing.header)) {
            framing.rest = (framing.header[3] << 8) | framing.header[4];
            framing.headerHave = 0;
        }
    }
    return at;
}

bool TlsSession::holdsInput() const {
    return m_endHeld || BIO_ctrl_pending(m_in) > 0 || SSL_pending(m_ssl) > 0;
}

TlsSession::Handshake TlsSession::handshake() {
    ERR_clear_error();
    const int done = SSL_do_handshake(m_ssl);
    if (done == 1)
        return Handshake::done;
    const int kind = SSL_get_error(m_ssl, done);
    ERR_clear_error();
    return kind == SSL_ERROR_WANT_READ ? Handshake::more : Handshake::failed;
}

TlsSession::Input TlsSession::read(QByteArray& into, qint64 most) {
    const qsizetype start = into.size();
    for (;;) {
        const qsizetype at = into.size();
        const int piece = int(qMin<qint64>(most - (at - start), kReadPiece));
        if (piece <= 0)
            return Input::some;
        into.resize(at + piece);
        ERR_clear_error();
        const int got = SSL_read(m_ssl, into.data() + at, piece);
        if (got > 0) {
            into.resize(at + got);
            continue;
        }
        into.resize(at);
        const int kind = SSL_get_error(m_ssl, got);
        ERR_clear_error();
        if (into.size() > start) {
            // The end or the fault is told on the next read.
            m_endHeld = kind != SSL_ERROR_WANT_READ;
            return Input::some;
        }
        m_endHeld = false;
        if (kind == SSL_ERROR_WANT_READ)
            return Input::more;
        return kind == SSL_ERROR_ZERO_RETURN ? Input::ended : Input::failed;
    }
}

bool TlsSession::write(const char* bytes, qsizetype size) {
    m_output.reserve(m_output.size() + size + (size / (16 * 1024) + 1) * kRecordOverhead);
    while (size > 0) {
        ERR_clear_error();
        const int piece = int(qMin<qsizetype>(size, 1 << 30));
        const int written = SSL_write(m_ssl, bytes, piece);
        if (written <= 0) {
            ERR_clear_error();
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

void TlsSession::closeNotify() {
    if (m_notifySent)
        return;
    m_notifySent = true;
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}

} // namespace wobblefen::server
