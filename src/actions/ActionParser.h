#pragma once

#include "actions/RurezAction.h"
#include "core/Clock.h"
#include "llm/LLMToolCall.h"
#include "llm/MemoryToolCall.h"

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// Reads what the model asks for from the end of a reply: a fenced control block ("rurez-actions",
// "rurez-tools", "json" or untagged) holding one JSON object. Pure functions on text: no state, no
// logging, no failures; whatever does not read counts as no block, no actions or no calls.
//
// Positions are UTF-16 offsets into the text. Characters are user-perceived: a carriage return
// followed by a line feed is one character that is not a line feed, so only a line feed without a
// carriage return before it ends a line here.
class ActionParser final {
public:
    ActionParser() = delete;

    // A half-open range [start, end) of positions in the text.
    struct Span {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Span&) const = default;
    };

    // A control block that ends the reply: `full` covers the opening through the closing fence,
    // `body` runs from the line feed that ends the tag line up to the closing fence.
    struct TrailingFence {
        Span full;
        Span body;
        QString tag;
        bool operator==(const TrailingFence&) const = default;
    };

    // What the user sees of a finished reply and the actions it asked for.
    struct ParseResult {
        QString displayText;
        QList<RurezAction> actions; // in the order the reply listed them
        bool operator==(const ParseResult&) const = default;
    };

    // The memory tools a text-mode tool round asks for, and the text before their block.
    struct ToolCalls {
        QString displayText;
        QList<MemoryToolCall> calls; // in the order they are to run
        bool operator==(const ToolCalls&) const = default;
    };

    // Reads a finished reply: a trailing control block is cut off and its actions decoded; every
    // other control block is removed from the display text. A trailing "json" or untagged block
    // counts only when its body reads as an action block, so ordinary JSON stays visible.
    static ParseResult parse(const QString& text, const Clock& clock = Clock::system());

    // When the reply ends with a "rurez-tools" block: the text before it (other control blocks
    // left in place) and its calls, possibly none. Absent otherwise.
    static std::optional<ToolCalls> parseToolCalls(const QString& text);

    // The actions of one native tool call named like an action type, read from its decoded
    // arguments. Values are read leniently (a wrong type counts as absent) and minutes are clamped
    // into 1...10080; a call that describes no usable action gives an empty list.
    static QList<RurezAction> actionsFromToolCall(const LLMToolCall& call,
                                                  const Clock& clock = Clock::system());
    // The first action of `actionsFromToolCall`, if any.
    static std::optional<RurezAction> actionFromToolCall(const LLMToolCall& call,
                                                         const Clock& clock = Clock::system());

    // The text the streaming preview may show: complete control blocks removed, and a control or
    // JSON block that is still arriving cut off, so a block never flashes on screen.
    static QString sanitizeForPreview(const QString& text);
    // Removes every "rurez-actions" and "rurez-tools" block, closed or still open, and trims.
    static QString stripControlFences(const QString& text);
    // Cuts a "rurez-actions", "rurez-tools" or "json" block that has no closing fence yet.
    static QString stripPartialFence(const QString& text);

    // The fenced block that ends the text, if any. With a `language` the tag must equal it;
    // without, it must be "rurez-actions", "rurez-tools", "json" or empty.
    static std::optional<TrailingFence> trailingFence(const QString& text,
                                                      const std::optional<QString>& language = std::nullopt);
    // The actions of a block body (an action envelope or a bare array of payloads), in payload
    // order; empty when the body does not read. Unusable payloads are skipped.
    static QList<RurezAction> decodeActions(const QString& body, const Clock& clock = Clock::system());
    // Whether the body reads as an action block at all, even one that yields no action.
    static bool looksLikeActionBlock(const QString& body);
    // The calls of a tool envelope {"tools": [{"name": ..., "args": {...}}]}; empty when the body
    // does not read as one (a wrong type anywhere, a tool without a name).
    static QList<MemoryToolCall> decodeToolCalls(const QString& body);
};

} // namespace wobblefen
