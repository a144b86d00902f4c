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

    static NoteTakerState idle() { return {Kind::idle}; }
    static NoteTakerState recording() { return {Kind::recording}; }
    static NoteTakerState processing(int chunk, int of) { return {Kind::processing, chunk, of}; }
    static NoteTakerState done() { return {Kind::done}; }
    static NoteTakerState failed(QString message) { return {Kind::failed, 0, 0, std::move(message)}; }

    bool operator==(const NoteTakerState&) const = default;
};

} // namespace wobblefen
