#include "notes/NotesRequest.h"

#include "core/Error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace wobblefen {

using namespace Qt::StringLiterals;

QJsonObject NotesRequest::Part::toJson() const {
    QJsonObject object;
    switch (type) {
    case PartType::text:
        object.insert(u"type"_s, u"text"_s);
        break;
    case PartType::image:
        object.insert(u"type"_s, u"image"_s);
        break;
    case PartType::audio:
        object.insert(u"type"_s, u"audio"_s);
        break;
    }
    if (text)
        object.insert(u"text"_s, *text);
    if (data)
        object.insert(u"data"_s, *data);
    if (mimeType)
        object.insert(u"mimeType"_s, *mimeType);
    return object;
}

QJsonObject NotesRequest::toJson() const {
    QJsonArray partList;
    for (const Part& part : parts)
        partList.append(part.toJson());
    return QJsonObject{
        {u"kind"_s, kind == Kind::chunk ? u"chunk"_s : u"merge"_s},
        {u"audioMinutes"_s, audioMinutes},
        {u"systemPrompt"_s, systemPrompt},
        {u"parts"_s, partList},
        {u"responseSchema"_s, responseSchema},
    };
}

QByteArray NotesRequest::encode() const {
    if (!std::isfinite(audioMinutes))
        throw EncodeError(u"audioMinutes is not a finite number"_s);
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

} // namespace wobblefen
