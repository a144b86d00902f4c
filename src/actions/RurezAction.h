#pragma once

#include "records/CoachMode.h"
#include "records/RuleProposal.h"

#include <QtGlobal>

#include <variant>

namespace wobblefen {

// One thing the model asked for in a reply, carried from the parser through the chat engine to
// the coordinator. The five proposal cases carry a new pending `RuleProposal` whose kind matches
// the case; `setTemporaryMode` carries a mode and a duration and is never queued. Built fresh for
// every reply and never stored.
class RurezAction {
public:
    enum class Case {
        proposeRule,
        proposeCalendarEvent,
        proposeReminder,
        updateSettings,
        forgetMemory,
        setTemporaryMode
    };

    struct TemporaryMode {
        CoachMode mode = CoachMode::openEnded;
        qint64 minutes = 0;
        bool operator==(const TemporaryMode&) const = default;
    };

    // The case follows from the proposal's kind.
    static RurezAction proposal(RuleProposal proposal);
    static RurezAction setTemporaryMode(CoachMode mode, qint64 minutes);

    Case actionCase() const { return m_case; }
    bool isProposal() const { return m_case != Case::setTemporaryMode; }
    // The carried proposal; null for `setTemporaryMode`.
    const RuleProposal* proposal() const { return std::get_if<RuleProposal>(&m_payload); }
    // The mode and minutes; null for the proposal cases.
    const TemporaryMode* temporaryMode() const { return std::get_if<TemporaryMode>(&m_payload); }

    // Same case and equal payloads (the whole proposal, fresh id and creation time included).
    bool operator==(const RurezAction&) const = default;

private:
    RurezAction(Case actionCase, std::variant<RuleProposal, TemporaryMode> payload)
        : m_case(actionCase), m_payload(std::move(payload)) {}

    Case m_case;
    std::variant<RuleProposal, TemporaryMode> m_payload;
};

} // namespace wobblefen
