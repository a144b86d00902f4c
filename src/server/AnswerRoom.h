#pragma once

#include "server/HttpMessage.h"
#include "server/Lifetime.h"

#include <QByteArray>

#include <coroutine>
#include <deque>
#include <memory>

namespace wobblefen::server {

// The large answers read out of the database that the server holds while their clients take them,
// and the most it holds at once. Every client that asks holds a whole answer of the server's for as
// long as it takes to take it, so many asking at once would have the server hold all their answers
// together; past the most, a request waits for an answer before it to be sent before its read
// begins. Reads go in the order they came, each counted at the size it may have until its answer
// is there. Clients that take nothing hold their room until they are dropped, so when no answer
// holding room has moved on for a second while reads wait, they all go on past the most. On the
// server's thread.
class AnswerRoom {
    struct State;

public:
    // Room taken for one read and then for its answer, given back when the ticket goes.
    class Ticket {
    public:
        Ticket() = default;
        ~Ticket();
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;

        // The answer that came of the read: a large one keeps its room, and goes out as a stream
        // that holds this ticket until it is sent; a small one gives the room back.
        ServerResponse hold(ServerResponse response);
        // The answer holding the room has moved on (a piece of it went to its connection).
        void moved();

    private:
        friend class AnswerRoom;
        Ticket(std::shared_ptr<State> state, qint64 bytes) : m_state(std::move(state)), m_bytes(bytes) {}
        void resize(qint64 bytes);

        std::shared_ptr<State> m_state;
        qint64 m_bytes = 0;
    };

    class Admission {
    public:
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle);
        // Throws ServerStopping when the server went meanwhile.
        Ticket await_resume();

    private:
        friend class AnswerRoom;
        Admission(std::shared_ptr<State> state, qint64 bytes) : m_state(std::move(state)), m_bytes(bytes) {}
        std::shared_ptr<State> m_state;
        qint64 m_bytes;
    };

    AnswerRoom(qint64 mostBytes, Lifetime lifetime);
    // Reads still waiting go on and find the server gone.
    ~AnswerRoom();
    AnswerRoom(const AnswerRoom&) = delete;
    AnswerRoom& operator=(const AnswerRoom&) = delete;

    // co_await: a ticket for a read whose answer may take up to `bytes`, once there is room for it
    // (always when nothing else is held).
    Admission admit(qint64 bytes) { return Admission(m_state, bytes); }
    qint64 held() const;

    // From this size on an answer is large: held while it is sent.
    static constexpr qint64 kLargeBytes = 256 * 1024;

private:
    std::shared_ptr<State> m_state;
};

} // namespace wobblefen::server
