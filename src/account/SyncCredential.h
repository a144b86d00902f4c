#pragma once

#include <QString>

namespace wobblefen {

// What a cloud sync run presents to the backend: the account's session token, sent as
// "Authorization: Bearer <token>", and the account it belongs to, which the sync state is kept for.
struct SyncCredential {
    QString sessionToken;
    QString accountID;
};

} // namespace wobblefen
