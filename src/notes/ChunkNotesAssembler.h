#pragma once

#include <QString>

#include <optional>

namespace wobblefen {

// The text work of one chunk's notes: "mm:ss" times, and the model's JSON reply turned into
// Markdown sections whose anchors count from the start of the meeting.
namespace ChunkNotesAssembler {

// Whole seconds as "%02d:%02d", minutes not capped; negative and non-finite give 00:00.
QString mmss(double seconds);
// "m:s" with both parts in decimal notation; nothing for anything else.
std::optional<double> parseMMSS(const QString& text);
// The chunk's notes: "## Topics", "## Decisions", "## Action Items", "## Key Explanations", each
// with its non-empty entries; the trimmed reply itself when it holds no readable notes object.
QString render(const QString& rawResponse, double chunkStart);

} // namespace ChunkNotesAssembler

} // namespace wobblefen
