#pragma once

#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;

namespace wobblefen {

// Keeps what Qt holds of a model reply's body, ahead of its reader, to a bound on every transport
// Qt may pick. A model service may send far faster than the app reads while the window is busy.
namespace BoundedTransfer {

// What Qt may read ahead of the reader.
constexpr qint64 kReadAheadBytes = 1024 * 1024;

// Asks for HTTP/1.1. Qt 6.4's HTTP/2 reads every frame off the connection and widens the flow
// window as soon as a frame is in, whatever the reply's read buffer: a fast service over a TLS
// connection that offers h2 takes memory for as long as the reader is away (smaller windows only
// slow that down). Over HTTP/1.1 the read buffer holds the connection itself.
void useBoundedTransport(QNetworkRequest& request);

// Bounds the reply's read buffer. Qt passes the bound to its network thread only once it has
// started the request, which for a request with a body is on the event loop's next turn: set at
// once, the bound is lost. Queued, it is set right after that start, before the answer can come,
// whatever the event loop does next; the request's sending sets it again should the start come
// later.
void boundReadAhead(QNetworkReply* reply, qint64 bytes = kReadAheadBytes);

} // namespace BoundedTransfer

} // namespace wobblefen
