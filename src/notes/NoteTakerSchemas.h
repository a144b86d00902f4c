#pragma once

#include <QJsonObject>

namespace wobblefen {

// The reply schemas the notes requests carry, each decoded once from its fixed text.
namespace NoteTakerSchemas {

const QJsonObject& chunkNotes();
const QJsonObject& mergedNotes();
// The object a schema text decodes to; {"type": "object"} when it does not decode.
QJsonObject decode(const char* text);

} // namespace NoteTakerSchemas

} // namespace wobblefen
