#pragma once

#include <QString>

#include <optional>

namespace wobblefen::EndpointPolicy {

// localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString& host);

// Why a base URL must not be sent a token or API key, or nothing when it may: it has to be an
// https:// URL with a host; plain http is accepted for a loopback host only (local test servers).
// `name` says which setting or variable held the URL; the URL itself is never repeated, since it
// may carry credentials.
std::optional<QString> secretProblem(const QString& name, const QString& baseURL);

} // namespace wobblefen::EndpointPolicy
