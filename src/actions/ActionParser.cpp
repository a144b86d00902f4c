#include "actions/ActionParser.h"

#include "actions/ActionRequest.h"
#include "actions/FenceText.h"
#include "core/Error.h"
#include "core/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace wobblefen {

using namespace FenceText;

namespace {

std::optional<QList<ActionRequest>> readActionBlock(const QString& body) {
    return ActionRequest::readBlock(trimmedWhiteSpaceAndLineBreaks(body).toUtf8());
}

// Removes every block that begins with `opener` (a fence and a control tag): from the first
// opener, a closed block up to its closing fence, an open one to the end of the text; then again
// from the start. The kept text grows in `out` while `pos` walks the input, so a reply with many
// blocks costs one pass, not one per block; the text being worked on is always out + s[pos...].
QString withoutBlocks(const QString& s, const QString& opener) {
    const qsizetype n = opener.size();
    QString out;
    qsizetype pos = 0;
    while (true) {
        // The kept text holds no opener, but a cut can join its end and what follows into one.
        qsizetype keep = -1;
        qsizetype tagEnd = -1;
        for (qsizetype k = std::min(n - 1, out.size()); k >= 1; --k) {
            if (QStringView(out).right(k) == QStringView(opener).left(k) &&
                QStringView(s).mid(pos).startsWith(QStringView(opener).mid(k))) {
                keep = out.size() - k;
                tagEnd = pos + n - k;
                break;
            }
        }
        if (keep < 0) {
            const qsizetype open = s.indexOf(opener, pos);
            if (open < 0)
                return out + QStringView(s).mid(pos);
            keep = out.size() + open - pos;
            tagEnd = open + n;
        }
        const auto cutAtOpener = [&] {
            if (keep <= out.size())
                out.truncate(keep);
            else
                out += QStringView(s).mid(pos, keep - out.size());
        };
        const qsizetype lineFeed = firstLineFeed(s, tagEnd, s.size());
        if (lineFeed < 0) {
            // A tag with nothing after it yet is a block just opening; anything else on that one
            // line (a whole block on one line, a tag line ended by CR LF) stays.
            if (!isWhiteSpaceOnly(QStringView(s).mid(tagEnd)))
                return out + QStringView(s).mid(pos);
            cutAtOpener();
            return out;
        }
        const qsizetype closing = firstLineFeedBeforeFence(s, lineFeed);
        cutAtOpener();
        if (closing < 0)
            return out;
        pos = closing + 1 + kFence.size(); // what follows the closing fence on its line stays
    }
}

QList<RurezAction> actionsOf(const QList<ActionRequest>& requests, const Clock& clock) {
    QList<RurezAction> actions;
    for (const ActionRequest& request : requests)
        actions << request.actions(clock);
    return actions;
}

} // namespace

ActionParser::ParseResult ActionParser::parse(const QString& text, const Clock& clock) {
    const auto fence = trailingFence(text);
    if (!fence)
        return {stripControlFences(text), {}};
    const QString body = text.mid(fence->body.start, fence->body.end - fence->body.start);
    const auto payloads = readActionBlock(body);
    QList<RurezAction> actions = payloads ? actionsOf(*payloads, clock) : QList<RurezAction>();
    // A control tag hides its block whatever it holds; other blocks only when they read as actions.
    const bool controlTag = fence->tag == kActionsTag || fence->tag == kToolsTag;
    if (!controlTag && !payloads)
        return {stripControlFences(text), {}};
    return {stripControlFences(text.left(fence->full.start)), std::move(actions)};
}

std::optional<ActionParser::ToolCalls> ActionParser::parseToolCalls(const QString& text) {
    const auto fence = trailingFence(text, kToolsTag);
    if (!fence)
        return std::nullopt;
    const QString body = text.mid(fence->body.start, fence->body.end - fence->body.start);
    return ToolCalls{trimmedWhiteSpaceAndLineBreaks(QStringView(text).left(fence->full.start)),
                     decodeToolCalls(body)};
}

QList<MemoryToolCall> ActionParser::decodeToolCalls(const QString& body) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(trimmedWhiteSpaceAndLineBreaks(body).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    try {
        QList<MemoryToolCall> calls;
        for (const QJsonValue& item :
             JsonReader(document.object(), QStringLiteral("tools")).array(QStringLiteral("tools"))) {
            const JsonReader tool(item, QStringLiteral("tool"));
            MemoryToolCall call{tool.string(QStringLiteral("name")), {}};
            if (tool.has(QStringLiteral("args")))
                call.args = JSONValue::fromJson(tool.objectValue(QStringLiteral("args"))).toObject();
            calls << std::move(call);
        }
        return calls;
    } catch (const DecodeError&) {
        return {};
    }
}

QList<RurezAction> ActionParser::actionsFromToolCall(const LLMToolCall& call, const Clock& clock) {
    const auto request = ActionRequest::fromToolArguments(call.name, call.arguments);
    return request ? request->actions(clock) : QList<RurezAction>();
}

std::optional<RurezAction> ActionParser::actionFromToolCall(const LLMToolCall& call, const Clock& clock) {
    const QList<RurezAction> actions = actionsFromToolCall(call, clock);
    return actions.isEmpty() ? std::nullopt : std::optional<RurezAction>(actions.first());
}

QList<RurezAction> ActionParser::decodeActions(const QString& body, const Clock& clock) {
    const auto payloads = readActionBlock(body);
    return payloads ? actionsOf(*payloads, clock) : QList<RurezAction>();
}

bool ActionParser::looksLikeActionBlock(const QString& body) {
    return readActionBlock(body).has_value();
}

std::optional<ActionParser::TrailingFence>
ActionParser::trailingFence(const QString& text, const std::optional<QString>& language) {
    const qsizetype closing = text.lastIndexOf(kFence);
    if (closing < 0)
        return std::nullopt;
    // A control block counts only when it is the very end of the reply.
    if (!isBlank(QStringView(text).mid(closing + kFence.size())))
        return std::nullopt;
    if (closing < kFence.size())
        return std::nullopt;
    // No nesting: a fence inside the body is taken for the opening fence.
    const qsizetype opening = text.lastIndexOf(kFence, closing - kFence.size());
    if (opening < 0)
        return std::nullopt;
    const qsizetype tagStart = opening + kFence.size();
    // The tag line must end before the closing fence; a block on one line is no block (and a line
    // feed after the closing fence must not be taken for the end of its tag line).
    const qsizetype lineFeed = firstLineFeed(text, tagStart, closing);
    if (lineFeed < 0)
        return std::nullopt;
    const QString tag = trimmedWhiteSpace(QStringView(text).mid(tagStart, lineFeed - tagStart));
    if (language) {
        if (tag != *language)
            return std::nullopt;
    } else if (tag != kActionsTag && tag != kToolsTag && tag != kJsonTag && !tag.isEmpty()) {
        return std::nullopt;
    }
    return TrailingFence{Span{opening, closing + kFence.size()}, Span{lineFeed, closing}, tag};
}

QString ActionParser::stripControlFences(const QString& text) {
    QString s = text;
    for (const QString& tag : {kActionsTag, kToolsTag})
        s = withoutBlocks(s, kFence + tag);
    return trimmedWhiteSpaceAndLineBreaks(s);
}

QString ActionParser::stripPartialFence(const QString& text) {
    for (const QString& tag : {kActionsTag, kToolsTag, kJsonTag}) {
        const qsizetype open = text.lastIndexOf(kFence + tag);
        if (open >= 0 && firstLineFeedBeforeFence(text, open) < 0)
            return trimmedWhiteSpaceAndLineBreaks(QStringView(text).left(open));
    }
    return text;
}

QString ActionParser::sanitizeForPreview(const QString& text) {
    QString s = stripControlFences(text);
    const qsizetype last = s.lastIndexOf(kFence);
    if (last >= 0) {
        // A control tag still arriving letter by letter.
        const QStringView rest = QStringView(s).mid(last + kFence.size());
        if (!rest.isEmpty() && !rest.contains(u'\n') &&
            (QStringView(kActionsTag).startsWith(rest) || QStringView(kToolsTag).startsWith(rest)))
            s.truncate(last);
    }
    return stripPartialFence(s);
}

} // namespace wobblefen
