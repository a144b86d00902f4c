#include "actions/ActionParser.h"
#include "actions/RurezAction.h"
#include "chat/ChatTurn.h"

namespace wobblefen {

namespace {

const QString kApology = QStringLiteral("I got tangled up in my own tools there — mind asking that again?");

} // namespace

QCoro::Task<ChatService::FinalReply> ChatService::replyLoop(std::shared_ptr<Turn> turn, Reply reply) {
    const QList<RurezAction> nativeActions = loggedActions(reply.toolCalls, m_clock);
    const ActionParser::ParseResult parsed = ActionParser::parse(reply.text, m_clock);
    co_return FinalReply{parsed.displayText.isEmpty() ? kApology : parsed.displayText,
                         dedupedActions(parsed.actions + nativeActions), turn->toolScreenshot.has_value()};
}

} // namespace wobblefen
