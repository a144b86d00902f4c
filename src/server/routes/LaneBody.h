#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wobblefen::server {

// A lane's request as the model service gets it: the app's JSON object with the lane's model,
// streaming and the usage report set. The app's bytes go on as they came, edited in place (the
// members the server sets are blanked out, which JSON reads as whitespace), after a short `head`
// that opens the object with the server's own members; a body of many MiB is never parsed into a
// tree nor written out again.
struct LaneBody {
    QByteArray head;
    QByteArray rest;

    // Nothing when `body` is not strict JSON the server can pass on as it is (or is no object);
    // `body` is then left untouched for a parser that decides.
    static std::optional<LaneBody> spliced(QByteArray& body, const QString& model);
};

} // namespace wobblefen::server
