#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace wobblefen {

// Where meeting notes are written: the maker's backend, and the account session while the user is
// signed in (the backend meters the week's audio per account).
struct NotesBackendConfig {
    QUrl baseURL;
    std::optional<QString> sessionToken;

    bool operator==(const NotesBackendConfig&) const = default;
};

} // namespace wobblefen
