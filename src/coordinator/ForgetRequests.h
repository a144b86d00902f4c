#pragma once

#include "records/ProposedForget.h"
#include "records/RuleProposal.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace wobblefen {

class MemoryStore;
class ObservationStore;
class ReferenceMemoryStore;

// The two stages of a request of the model to forget part of the memory: resolving it against the
// stores into the description the user confirms, with the exact ids it matched, and deleting those
// ids once the user has confirmed. GUI-thread code over the memory stores; keeps no state.
class ForgetRequests final {
public:
    ForgetRequests() = delete;

    // One request handles at most this many observations.
    static constexpr int kObservationLimit = 1000;

    // A resolved proposal to queue, or why the request cannot be resolved (in lower-case words).
    struct Resolution {
        std::optional<RuleProposal> proposal;
        QString refusal;
    };

    // The proposal with its name and summary set to what will be deleted and the matched ids
    // captured, or the refusal reason.
    static Resolution resolve(const RuleProposal& proposal, const MemoryStore& memory,
                              const ReferenceMemoryStore& reference, const ObservationStore& observations);

    // Deletes what the request captured at resolution and still exists, and returns the sentence
    // that tells it. Throws WriteError when the request lacks its id, path or captured ids.
    static QString execute(const ProposedForget& forget, MemoryStore& memory, ReferenceMemoryStore& reference,
                           ObservationStore& observations);

    // The filter wording of an observations request, the time bounds quoted as given.
    static QString describeObservationFilter(const ProposedForget& forget);
};

} // namespace wobblefen
