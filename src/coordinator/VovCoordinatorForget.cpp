// Forget requests: resolved against memory before they are queued, carried out once confirmed.
#include "coordinator/VovCoordinator.h"

#include "coordinator/ForgetRequests.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

std::optional<RuleProposal> VovCoordinator::resolveForget(const RuleProposal& proposal) {
    ForgetRequests::Resolution resolution = ForgetRequests::resolve(
        proposal, *m_services.memory, *m_services.reference, *m_services.observations);
    if (!resolution.proposal)
        noteWriteResult(u"I can't forget that: "_s + resolution.refusal, {u"write"_s});
    return std::move(resolution.proposal);
}

QString VovCoordinator::executeForget(const ProposedForget& forget) {
    return ForgetRequests::execute(forget, *m_services.memory, *m_services.reference,
                                   *m_services.observations);
}

} // namespace wobblefen
