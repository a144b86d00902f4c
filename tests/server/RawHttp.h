#pragma once

#include <QByteArray>
#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QTcpSocket>
#include <QTest>

#include <optional>

namespace wobblefen::test {

// One connection to the server on 127.0.0.1 that sends bytes exactly as given and reads the
// answers one by one, as a hostile or an eager client would: several requests at once, heads
// and bodies in pieces.
class RawConnection {
public:
    struct Answer {
        int status = 0;
        QByteArray statusLine;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        std::optional<QByteArray> header(QByteArrayView name) const {
            for (const auto& [key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            }
            return std::nullopt;
        }
        QString reason() const {
            return QJsonDocument::fromJson(body).object().value(QStringLiteral("reason")).toString();
        }
    };

    // `from`: the local address to connect from (any of 127.0.0.0/8), to stand for another client.
    explicit RawConnection(quint16 port, const QHostAddress& from = QHostAddress()) {
        if (!from.isNull())
            m_socket.bind(from);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QTcpSocket& socket() { return m_socket; }

    bool waitConnected(int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                               timeoutMs);
    }

    void send(const QByteArray& bytes) {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            static_cast<void>(waitConnected());
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next answer (status 0 when none came whole in time). `headOnly`: the answer to a HEAD
    // request, which has no body whatever its Content-Length says.
    Answer next(bool headOnly = false, int timeoutMs = 10000) {
        Answer answer;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                return take(headOnly, &answer);
            },
            timeoutMs));
        return answer;
    }

    // Whether the server closes the connection; what came before stays readable.
    bool waitClosed(int timeoutMs = 10000) {
        const bool closed = QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                return m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        m_buffer += m_socket.readAll();
        return closed;
    }

    // What arrived and was not taken as an answer.
    QByteArray unread() {
        m_buffer += m_socket.readAll();
        return m_buffer;
    }

private:
    bool take(bool headOnly, Answer* answer) {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        Answer parsed;
        parsed.statusLine = lines.value(0).trimmed();
        parsed.status = parsed.statusLine.mid(9, 3).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            parsed.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const bool bodyless = headOnly || parsed.status < 200 || parsed.status == 204 || parsed.status == 304;
        const qint64 length = bodyless ? 0 : parsed.header("Content-Length").value_or("0").toLongLong();
        if (m_buffer.size() < headEnd + 4 + length)
            return false;
        parsed.body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, headEnd + 4 + length);
        *answer = parsed;
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// The highest descriptor the process holds once none has come for a while. The database threads open
// their files as they start, which on a busy machine may be now; a test that lowers the descriptor
// limit waits for them, or one of theirs would take a descriptor it counted on.
inline int highestSettledDescriptor() {
    const auto descriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    };
    QStringList settled = descriptors();
    for (int quiet = 0; quiet < 5;) {
        QTest::qWait(50);
        const QStringList now = descriptors();
        quiet = now == settled ? quiet + 1 : 0;
        settled = now;
    }
    int highest = 0;
    for (const QString& entry : settled)
        highest = qMax(highest, entry.toInt());
    return highest;
}

} // namespace wobblefen::test
