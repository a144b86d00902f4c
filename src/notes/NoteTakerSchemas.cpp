#include "notes/NoteTakerSchemas.h"

#include <QJsonDocument>

namespace wobblefen::NoteTakerSchemas {

namespace {

constexpr const char* kChunkNotes = R"({
  "type": "object",
  "properties": {
    "topics": {"type": "array", "items": {"type": "object",
      "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}},
      "required": ["timestamp", "text"]}},
    "decisions": {"type": "array", "items": {"type": "object",
      "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}},
      "required": ["timestamp", "text"]}},
    "actionItems": {"type": "array", "items": {"type": "object",
      "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}},
      "required": ["timestamp", "text"]}},
    "keyExplanations": {"type": "array", "items": {"type": "object",
      "properties": {"timestamp": {"type": "string"}, "text": {"type": "string"}},
      "required": ["timestamp", "text"]}}
  },
  "required": ["topics", "decisions", "actionItems", "keyExplanations"]
})";

constexpr const char* kMergedNotes = R"({
  "type": "object",
  "properties": {"notes": {"type": "string"}},
  "required": ["notes"]
})";

} // namespace

QJsonObject decode(const char* text) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    if (!document.isObject())
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}};
    return document.object();
}

const QJsonObject& chunkNotes() {
    static const QJsonObject schema = decode(kChunkNotes);
    return schema;
}

const QJsonObject& mergedNotes() {
    static const QJsonObject schema = decode(kMergedNotes);
    return schema;
}

} // namespace wobblefen::NoteTakerSchemas
