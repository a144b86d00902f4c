#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

namespace wobblefen::server {

// A lane's request as the model service gets it: the app's JSON object with the lane's model,
// streaming and the usage report set. The app's bytes go on as they came, edited in place: every
// member of the app's that any JSON reader could take for one the server sets (a name spelt in
// another case, with a character that folds onto one of its letters, with escapes, or repeated) is
// blanked out, which JSON reads as whitespace, and the server's own members follow after the app's,
// so that readers which keep the first of a name and readers which keep the last both find the
// server's. A body of many MiB is never parsed into a tree nor written out again.
struct LaneBody {
    // The app's bytes, its closing brace blanked too.
    QByteArray app;
    // The server's members and the closing brace.
    QByteArray own;

    // Nothing when `body` is not strict JSON the server can pass on as it is (or is no object);
    // `body` is then left untouched for a parser that decides.
    static std::optional<LaneBody> spliced(QByteArray& body, const QString& model);

    // What the model service is sent for the app's `body`: spliced when it can be, else parsed and
    // written anew; nothing when it is no JSON object. Its work is in proportion to the body: it
    // is run off the event loop.
    static std::optional<QByteArrayList> forModel(QByteArray body, const QString& model);
};

} // namespace wobblefen::server
