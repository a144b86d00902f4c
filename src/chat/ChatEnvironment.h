#pragma once

#include "llm/LLMProvider.h"
#include "llm/MemoryToolExecuting.h"
#include "platform/ScreenCapturing.h"
#include "records/MainModelConfig.h"
#include "records/RuleProposal.h"
#include "records/VovSettings.h"
#include "situation/SituationSnapshot.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace wobblefen {

class RurezAction;

// What the chat engine asks of the rest of the app: the model lanes, the settings and the
// situation of the moment, the screen and the memory tools, and where a turn's actions and its end
// go. The coordinator implements it.
//
// The answers given here are those of an app where nothing is configured, and the chat service
// gives them too once its environment is gone: this is the one place those fallbacks live.
class ChatEnvironment {
public:
    ChatEnvironment() = default;
    virtual ~ChatEnvironment() = default;
    ChatEnvironment(const ChatEnvironment&) = delete;
    ChatEnvironment& operator=(const ChatEnvironment&) = delete;

    // The main lane's provider; none when the main model is not configured.
    virtual QCoro::Task<std::shared_ptr<LLMProvider>> mainProvider();
    // The vision lane's provider; none when there is no vision model.
    virtual QCoro::Task<std::shared_ptr<LLMProvider>> visionProvider();
    // The main model's settings; the turn takes its output-token limit from them.
    virtual QCoro::Task<MainModelConfig> mainConfig();
    // The situation of the moment, built afresh for each turn.
    virtual QCoro::Task<SituationSnapshot> situation();
    // The live settings: whether memory is on, which changes wait for the user, and what a
    // settings change the model asks for is checked against.
    virtual QCoro::Task<VovSettings> currentSettings();
    // The active daily session's id, stamped on the turn's messages.
    virtual QCoro::Task<std::optional<QUuid>> sessionID();
    // The screenshot source; without one no screenshot tool is offered and screenshots fail.
    virtual std::shared_ptr<ScreenCapturing> capturer();
    // Bundle identifiers of applications that must never be captured.
    virtual QCoro::Task<QSet<QString>> excludedBundleIDs();
    // Runs the memory and app-data tools.
    virtual std::shared_ptr<MemoryToolExecuting> toolExecutor();
    // The user's earlier answer (confirmed or rejected) that stands for a change the model asks
    // for, so that the change will be neither queued nor made again; nothing when it will be
    // handled anew.
    virtual std::optional<RuleProposal::Status> earlierAnswer(const RuleProposal& proposal) const;

    // Receives the actions of every finished turn (also none).
    virtual QCoro::Task<void> applyActions(QList<RurezAction> actions);
    // End-of-turn bookkeeping, after the actions.
    virtual QCoro::Task<void> turnCompleted();
    // Asks the system for screen-capture permission after a capture was refused for want of it.
    virtual QCoro::Task<void> requestScreenPermission();
    // Whether signing in can bring a model: this build has a backend to sign in to.
    virtual bool offersSignIn() const;

    // Provider "deepinfra" at the default endpoint, no model, 1024 output tokens.
    static MainModelConfig defaultMainConfig();
    // Open-ended mode, the accountability partner, the classic persona, the summary "(unavailable)"
    // and empty texts.
    static SituationSnapshot defaultSituation();

private:
    friend class ChatService;
    // Expires with the environment, so a service that outlives it falls back to the answers above.
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace wobblefen
