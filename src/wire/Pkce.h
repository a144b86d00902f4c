#pragma once

#include <QByteArray>
#include <QString>

namespace wobblefen::Pkce {

// Proof-key pieces of a browser sign-in: the app keeps a random verifier, sends only its
// challenge along, and presents the verifier when it trades the returned code, so a code read off
// a URL is worthless to anyone else.

// `bytes` random bytes from the system's secure generator, as unpadded base64url text.
QString randomToken(int bytes = 32);
// A fresh verifier (43 characters) and a fresh state value.
QString makeVerifier();
QString makeState();
// The S256 challenge of a verifier: base64url(SHA-256(verifier)) without padding.
QString challenge(const QString& verifier);
// 43 to 128 characters of A-Z a-z 0-9 "-" "." "_" "~".
bool isWellFormedVerifier(const QString& verifier);
// An S256 challenge: exactly 43 base64url characters.
bool isWellFormedChallenge(const QString& challenge);
// Whether the verifier answers the challenge.
bool verifies(const QString& verifier, const QString& challenge);

// Unpadded base64url text of bytes, and back (empty, with *ok false, for text that is not).
QString base64Url(const QByteArray& bytes);
QByteArray fromBase64Url(const QByteArray& text, bool* ok = nullptr);

} // namespace wobblefen::Pkce
