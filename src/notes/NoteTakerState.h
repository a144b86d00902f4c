#pragma once

#include <QString>

namespace wobblefen {

// What the note taker is doing, as the chat panel shows it. `chunk` and `of` count while
// processing; `message` says why a meeting failed.
struct NoteTakerState {
    enum class Kind { idle, recording, processing, done, failed };

    Kind kind = Kind::idle;
    int chunk = 0;
    int of = 0;
    QString message;

    static NoteTakerState idle() { return make(Kind::idle); }
    static NoteTakerState recording() { return make(Kind::recording); }
    static NoteTakerState processing(int chunk, int of) {
        NoteTakerState state = make(Kind::processing);
        state.chunk = chunk;
        state.of = of;
        return state;
    }
    static NoteTakerState done() { return make(Kind::done); }
    static NoteTakerState failed(QString message) {
        NoteTakerState state = make(Kind::failed);
        state.message = std::move(message);
        return state;
    }
    static NoteTakerState make(Kind kind) {
        NoteTakerState state;
        state.kind = kind;
        return state;
    }

    bool operator==(const NoteTakerState&) const = default;
};

} // namespace wobblefen
