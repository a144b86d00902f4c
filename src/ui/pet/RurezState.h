#pragma once

#include <QString>

namespace wobblefen {

// What the mascot is doing. `notify` and `done` carry a label (for example "reminder") that the
// view itself never reads.
struct RurezState {
    enum class Kind { notify, done, idle, working, responding, surprised };

    Kind kind = Kind::idle;
    QString label;

    static RurezState notify(QString label) { return {Kind::notify, std::move(label)}; }
    static RurezState done(QString label) { return {Kind::done, std::move(label)}; }
    static RurezState idle() { return {Kind::idle, {}}; }
    static RurezState working() { return {Kind::working, {}}; }
    static RurezState responding() { return {Kind::responding, {}}; }
    static RurezState surprised() { return {Kind::surprised, {}}; }

    bool operator==(const RurezState&) const = default;
};

} // namespace wobblefen
