// Feeds arbitrary model output to the action parser: as a finished reply, as a reply streaming in,
// as a text-mode tool round and as a native tool call (first line the tool name, the rest its arguments).
// Besides crashes, hangs and sanitizer reports it aborts when a result breaks what the parser
// promises its callers.
#include "actions/ActionParser.h"
#include "core/Clock.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool isTrimmed(const QString& text) {
    return text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace());
}

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1785243600, Qt::UTC); }
};

void checkAction(const RurezAction& action, const Clock& clock, bool clamped) {
    if (const auto* mode = action.temporaryMode()) {
        check(!clamped || (mode->minutes >= 1 && mode->minutes <= 10080));
        return;
    }
    const RuleProposal* p = action.proposal();
    check(p != nullptr);
    check(!p->id.isNull() && !p->proposalId.isEmpty());
    check(p->status == RuleProposal::Status::pending && p->createdAt == clock.now());
    using Kind = RuleProposal::Kind;
    check(p->hasPayloadOfKind());
    if (p->kind == Kind::rule && clamped) {
        check(p->thresholdMinutes >= 1 && p->thresholdMinutes <= 10080);
        check(p->cooldownMinutes >= 1 && p->cooldownMinutes <= 10080);
    }
    if (p->settingsChange())
        check(!p->settingsChange()->key.isEmpty());
    if (p->event())
        check(!p->event()->title.isEmpty() && p->event()->start.isValid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const FixedClock clock;

    const ActionParser::ParseResult result = ActionParser::parse(text, clock);
    check(isTrimmed(result.displayText));
    for (const RurezAction& action : result.actions)
        checkAction(action, clock, false);
    if (!result.actions.isEmpty())
        check(ActionParser::trailingFence(text).has_value());

    check(isTrimmed(ActionParser::stripControlFences(text)));
    ActionParser::stripPartialFence(text);
    // The preview runs on every prefix while a reply streams in; a few cuts stand for them.
    for (qsizetype cut : {text.size(), text.size() / 2, text.size() - 1}) {
        if (cut >= 0)
            ActionParser::sanitizeForPreview(text.left(cut));
    }

    for (const auto& language :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("rurez-tools"))}) {
        if (const auto fence = ActionParser::trailingFence(text, language)) {
            check(0 <= fence->full.start && fence->full.start < fence->body.start);
            check(fence->body.start <= fence->body.end && fence->body.end < fence->full.end);
            check(fence->full.end <= text.size());
            check(text.at(fence->body.start) == u'\n');
        }
    }

    if (const auto tools = ActionParser::parseToolCalls(text)) {
        check(isTrimmed(tools->displayText));
        check(ActionParser::trailingFence(text, QStringLiteral("rurez-tools")).has_value());
    }

    const qsizetype lineEnd = text.indexOf(u'\n');
    const LLMToolCall call(QStringLiteral("call_0"), text.left(lineEnd < 0 ? text.size() : lineEnd),
                           lineEnd < 0 ? QString() : text.mid(lineEnd + 1));
    for (const RurezAction& action : ActionParser::actionsFromToolCall(call, clock))
        checkAction(action, clock, true);
    return 0;
}
