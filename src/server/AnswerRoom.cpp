#include "server/AnswerRoom.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTask>

namespace wobblefen::server {

namespace {

// Clients that take their answers slowly, or not at all, hold their room until they are dropped.
// When no answer holding room has moved on for this long while reads wait, those holding it are
// taken to be such clients, and every read waiting goes on past the most.
constexpr int kStuckMs = 1000;

} // namespace

struct AnswerRoom::State {
    struct Waiting {
        qint64 bytes;
        std::coroutine_handle<> handle;
    };

    State(qint64 mostBytes, Lifetime lifetime) : most(mostBytes), lifetime(std::move(lifetime)) {
        stuck->setInterval(kStuckMs / 4);
        QObject::connect(stuck.get(), &QTimer::timeout, [this] { watch(); });
    }

    bool fits(qint64 bytes) const { return held == 0 || held + bytes <= most; }

    void wait(qint64 bytes, std::coroutine_handle<> handle) {
        if (gone) {
            letIn({bytes, handle});
            return;
        }
        if (waiting.empty())
            sinceMoved.start();
        waiting.push_back({bytes, handle});
        if (!stuck->isActive())
            stuck->start();
    }

    void giveBack(qint64 bytes) {
        held -= bytes;
        sinceMoved.start();
        wake();
    }

    // Lets the reads that now fit go on, in their order.
    void wake() {
        while (!waiting.empty() && (gone || fits(waiting.front().bytes))) {
            letIn(waiting.front());
            waiting.pop_front();
        }
    }

    void watch() {
        if (!waiting.empty() && sinceMoved.elapsed() < kStuckMs)
            return;
        while (!waiting.empty()) {
            letIn(waiting.front());
            waiting.pop_front();
        }
        stuck->stop();
    }

    // From the event loop of the room's thread: room is given back where a stream ends, amid its
    // connection's work. Once the room has gone, the reads find the server gone.
    void letIn(const Waiting& next) {
        held += next.bytes;
        QMetaObject::invokeMethod(
            gone ? static_cast<QObject*>(QCoreApplication::instance()) : stuck.get(),
            [handle = next.handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    const qint64 most;
    const Lifetime lifetime;
    qint64 held = 0;
    std::deque<Waiting> waiting;
    QElapsedTimer sinceMoved;
    bool gone = false;
    // Watches the waits while there are any; goes with the room.
    std::unique_ptr<QTimer> stuck = std::make_unique<QTimer>();
};

namespace {

// A large answer as a stream of pieces, which holds the answer's room until the last piece is
// handed to the connection.
class HeldAnswer final : public StreamedBody {
public:
    HeldAnswer(QByteArray bytes, AnswerRoom::Ticket ticket)
        : m_bytes(std::move(bytes)), m_ticket(std::move(ticket)) {}

    QCoro::Task<std::optional<QByteArray>> next() override {
        if (m_offset >= m_bytes.size()) {
            release();
            co_return std::nullopt;
        }
        const qsizetype size = qMin<qsizetype>(kPieceBytes, m_bytes.size() - m_offset);
        // A copy of its own: the connection may hold it after the stream has gone.
        QByteArray piece(m_bytes.constData() + m_offset, size);
        m_offset += size;
        if (m_offset >= m_bytes.size())
            release();
        else
            m_ticket.moved();
        co_return piece;
    }
    void cancel() override { release(); }

private:
    static constexpr qsizetype kPieceBytes = 256 * 1024;

    void release() {
        m_bytes = QByteArray();
        m_offset = 0;
        m_ticket = AnswerRoom::Ticket();
    }

    QByteArray m_bytes;
    qsizetype m_offset = 0;
    AnswerRoom::Ticket m_ticket;
};

} // namespace

AnswerRoom::AnswerRoom(qint64 mostBytes, Lifetime lifetime)
    : m_state(std::make_shared<State>(mostBytes, std::move(lifetime))) {}

AnswerRoom::~AnswerRoom() {
    m_state->gone = true;
    m_state->wake();
    m_state->stuck.reset();
}

qint64 AnswerRoom::held() const {
    return m_state->held;
}

bool AnswerRoom::Admission::await_ready() {
    if (m_state->gone || !m_state->waiting.empty() || !m_state->fits(m_bytes))
        return false;
    m_state->held += m_bytes;
    return true;
}

void AnswerRoom::Admission::await_suspend(std::coroutine_handle<> handle) {
    m_state->wait(m_bytes, handle);
}

AnswerRoom::Ticket AnswerRoom::Admission::await_resume() {
    Ticket ticket(m_state, m_bytes);
    if (m_state->gone || !m_state->lifetime.alive())
        throw ServerStopping();
    return ticket;
}

AnswerRoom::Ticket::~Ticket() {
    resize(0);
}

AnswerRoom::Ticket::Ticket(Ticket&& other) noexcept
    : m_state(std::move(other.m_state)), m_bytes(std::exchange(other.m_bytes, 0)) {}

AnswerRoom::Ticket& AnswerRoom::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        resize(0);
        m_state = std::move(other.m_state);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void AnswerRoom::Ticket::moved() {
    if (m_state)
        m_state->sinceMoved.start();
}

void AnswerRoom::Ticket::resize(qint64 bytes) {
    if (!m_state)
        return;
    const qint64 before = std::exchange(m_bytes, bytes);
    if (bytes < before)
        m_state->giveBack(before - bytes);
    else
        m_state->held += bytes - before;
}

ServerResponse AnswerRoom::Ticket::hold(ServerResponse response) {
    if (response.stream || response.body.size() < kLargeBytes) {
        resize(0);
        return response;
    }
    const qint64 size = response.body.size();
    resize(size);
    response.stream =
        std::make_shared<HeldAnswer>(std::exchange(response.body, QByteArray()), std::move(*this));
    response.streamLength = size;
    return response;
}

} // namespace wobblefen::server
