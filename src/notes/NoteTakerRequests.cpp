// The notes requests of a meeting and the reading of the merge reply.
#include "notes/ChunkNotesAssembler.h"
#include "notes/NoteTakerSchemas.h"
#include "notes/NoteTakerService.h"

#include "librarian/LibrarianService.h"
#include "llm/Prompts.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace wobblefen {

using namespace Qt::StringLiterals;

NotesRequest NoteTakerService::makeChunkRequest(const AudioChunk& chunk, const QList<KeptFrame>& frames) {
    NotesRequest request;
    request.kind = NotesRequest::Kind::chunk;
    request.audioMinutes = (chunk.endSeconds - chunk.startSeconds) / 60;
    request.systemPrompt = Prompts::noteTakerChunk();
    for (qsizetype i = 0; i < frames.size() && i < kMaxFramesPerChunk; ++i) {
        const KeptFrame& frame = frames.at(i);
        request.parts.append(NotesRequest::Part::makeText(
            u"Frame at "_s + ChunkNotesAssembler::mmss(frame.seconds - chunk.startSeconds)));
        request.parts.append(NotesRequest::Part::image(QString::fromLatin1(frame.jpegData.toBase64())));
    }
    request.parts.append(NotesRequest::Part::audio(QString::fromLatin1(chunk.m4aData.toBase64())));
    request.responseSchema = NoteTakerSchemas::chunkNotes();
    return request;
}

NotesRequest NoteTakerService::makeMergeRequest(const QList<ChunkNote>& chunkNotes) {
    NotesRequest request;
    request.kind = NotesRequest::Kind::merge;
    request.audioMinutes = 0;
    request.systemPrompt = Prompts::noteTakerMerge();
    for (const ChunkNote& note : chunkNotes) {
        const QString number = QString::number(note.index + 1);
        const QString range = ChunkNotesAssembler::mmss(note.startSeconds) + u"\u2013"_s +
                              ChunkNotesAssembler::mmss(note.endSeconds);
        if (note.failed)
            request.parts.append(NotesRequest::Part::makeText(u"[chunk "_s + number + u" ("_s + range +
                                                              u") unavailable \u2014 coverage gap]"_s));
        else
            request.parts.append(
                NotesRequest::Part::makeText(u"Chunk "_s + number + u" ("_s + range + u"):\n"_s + note.text));
    }
    request.responseSchema = NoteTakerSchemas::mergedNotes();
    return request;
}

std::optional<QString> NoteTakerService::renderMergedNotes(const QString& reply) {
    if (const std::optional<QString> object = LibrarianService::extractJSONObject(reply)) {
        const QJsonDocument document = QJsonDocument::fromJson(object->toUtf8());
        const QJsonValue notes = document.isObject() ? document.object().value(u"notes"_s) : QJsonValue();
        // A wrongly typed "notes" makes the object unreadable, as a missing one does.
        if (notes.isString()) {
            const QString trimmed = notes.toString().trimmed();
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    const QString trimmed = reply.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace wobblefen
