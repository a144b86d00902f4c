#pragma once

#include "llm/LLMConfiguration.h"
#include "records/MarketConfig.h"

#include <QString>

#include <optional>

namespace wobblefen::ProviderRouting {

// The three model lanes: the chat, the memory librarian, screenshot requests.
enum class Lane { main, librarian, vision };

// "main", "librarian", "vision": the lane header's value and `LLMConfiguration::lane`.
QString laneName(Lane lane);
// "vision/completions" for the vision lane, "chat/completions" for the others.
QString completionsPath(Lane lane);

// The lane's configuration on the maker's backend, or nothing when the managed service is not
// wanted, the lane has no model in the deployment configuration, or the backend URL is not an
// https URL with a host (plain http only to a loopback host). The session token is passed on as
// given, even when there is none.
std::optional<LLMConfiguration> configuration(bool managed, std::optional<QString> sessionToken,
                                              const MarketConfig& market, Lane lane);

} // namespace wobblefen::ProviderRouting
