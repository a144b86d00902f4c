#include "coordinator/ForgetRequests.h"

#include "actions/WriteError.h"
#include "core/IDPrefix.h"
#include "core/Rfc3339.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/ReferencePath.h"

#include <QSet>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

using Resolution = ForgetRequests::Resolution;

Resolution refuse(const QString& reason) {
    return {std::nullopt, reason};
}

Resolution resolved(const RuleProposal& proposal, const QString& description, const QList<QUuid>& ids) {
    RuleProposal copy = proposal;
    copy.name = description;
    copy.forget()->summary = description;
    copy.forget()->matchedIDs = ids;
    return {std::move(copy), QString()};
}

// "1 item", "2 items".
QString counted(qsizetype n, const QString& noun) {
    return QString::number(n) + u' ' + noun + (n == 1 ? QString() : u"s"_s);
}

// A short id that is present but empty would match every record, so it counts as missing.
bool hasID(const ProposedForget& forget) {
    return forget.id && !forget.id->isEmpty();
}

// Why a time bound cannot serve as a filter, if it cannot.
std::optional<QString> unusableBound(const std::optional<QString>& text, const QString& name) {
    if (!text)
        return std::nullopt;
    if (text->isEmpty())
        return u"the "_s + name + u" date is empty"_s;
    if (!Rfc3339::parse(text))
        return u"the "_s + name + u" date "_s + *text +
               u" is not an ISO-8601 date-time like 2025-05-01T00:00:00Z"_s;
    return std::nullopt;
}

Resolution resolveNote(const RuleProposal& proposal, const MemoryStore& memory) {
    const ProposedForget& forget = *proposal.forget();
    if (!hasID(forget))
        return refuse(u"which note? I need its [id:xxxxxxxx] from memory_find_notes"_s);
    const auto match = IDPrefix::resolve(*forget.id, memory.allNotes(false));
    switch (match.kind) {
    case IDPrefixResolution<MemoryNote>::Kind::unknown:
        return refuse(u"no memory note with id "_s + *forget.id);
    case IDPrefixResolution<MemoryNote>::Kind::ambiguous:
        return refuse(u"id "_s + *forget.id +
                      u" matches more than one note \u2014 give me more characters"_s);
    case IDPrefixResolution<MemoryNote>::Kind::found:
        break;
    }
    return resolved(proposal, u"Delete the memory note \""_s + match.record->text + u'"', {match.record->id});
}

Resolution resolveItem(const RuleProposal& proposal, const ReferenceMemoryStore& reference) {
    const ProposedForget& forget = *proposal.forget();
    if (!hasID(forget))
        return refuse(
            u"which item? I need its [id:xxxxxxxx] from memory_read_section or memory_search_reference"_s);
    const auto match = IDPrefix::resolve(*forget.id, reference.allItems());
    switch (match.kind) {
    case IDPrefixResolution<ReferenceItem>::Kind::unknown:
        return refuse(u"no reference item with id "_s + *forget.id);
    case IDPrefixResolution<ReferenceItem>::Kind::ambiguous:
        return refuse(u"id "_s + *forget.id +
                      u" matches more than one item \u2014 give me more characters"_s);
    case IDPrefixResolution<ReferenceItem>::Kind::found:
        break;
    }
    return resolved(proposal,
                    u"Delete the reference item \""_s + match.record->title + u"\" ("_s + match.record->path +
                        u')',
                    {match.record->id});
}

Resolution resolveSection(const RuleProposal& proposal, const ReferenceMemoryStore& reference) {
    const ProposedForget& forget = *proposal.forget();
    if (!forget.path || forget.path->isEmpty())
        return refuse(u"which section? I need its path, e.g. academics.courses"_s);
    const QString& path = *forget.path;
    QList<QUuid> ids;
    for (const ReferenceItem& item : reference.allItems()) {
        if (ReferencePath::isAtOrUnder(item.path, path))
            ids.append(item.id);
    }
    if (ids.isEmpty())
        return refuse(u"nothing is stored under "_s + path);
    return resolved(proposal,
                    u"Delete "_s + counted(ids.size(), u"reference item"_s) + u" under "_s + path +
                        u" (the section itself stays)"_s,
                    ids);
}

Resolution resolveObservations(const RuleProposal& proposal, const ObservationStore& observations) {
    const ProposedForget& forget = *proposal.forget();
    const bool hasTags = forget.tags && !forget.tags->isEmpty();
    if (!forget.query && !forget.from && !forget.to && !hasTags)
        return refuse(u"which observations? Give me a text, date-range, or tag filter"_s);
    // A filter that is given but empty or unreadable would widen the match to more than the user
    // asked for, so it is refused rather than left out.
    if (forget.query && forget.query->trimmed().isEmpty())
        return refuse(u"the text filter is empty"_s);
    if (forget.tags && forget.tags->isEmpty())
        return refuse(u"the tag filter is empty"_s);
    if (forget.tags) {
        for (const QString& tag : *forget.tags) {
            if (tag.trimmed().isEmpty())
                return refuse(u"the tag filter holds an empty tag"_s);
        }
    }
    if (const auto reason = unusableBound(forget.from, u"from"_s))
        return refuse(*reason);
    if (const auto reason = unusableBound(forget.to, u"to"_s))
        return refuse(*reason);

    const QList<DatedObservation> found =
        observations.search(forget.query, Rfc3339::parse(forget.from), Rfc3339::parse(forget.to),
                            forget.tags.value_or(QStringList()), ForgetRequests::kObservationLimit);
    if (found.isEmpty())
        return refuse(u"no observations match that filter"_s);
    QList<QUuid> ids;
    ids.reserve(found.size());
    for (const DatedObservation& observation : found)
        ids.append(observation.id);
    return resolved(proposal,
                    u"Delete "_s + counted(ids.size(), u"dated observation"_s) + u" matching "_s +
                        ForgetRequests::describeObservationFilter(forget),
                    ids);
}

} // namespace

ForgetRequests::Resolution ForgetRequests::resolve(const RuleProposal& proposal, const MemoryStore& memory,
                                                   const ReferenceMemoryStore& reference,
                                                   const ObservationStore& observations) {
    if (!proposal.forget())
        return refuse(u"the forget request was malformed"_s);
    switch (proposal.forget()->target) {
    case ProposedForget::Target::note:
        return resolveNote(proposal, memory);
    case ProposedForget::Target::referenceItem:
        return resolveItem(proposal, reference);
    case ProposedForget::Target::referenceSection:
        return resolveSection(proposal, reference);
    case ProposedForget::Target::observations:
        return resolveObservations(proposal, observations);
    }
    return refuse(u"the forget request was malformed"_s);
}

// Only what was captured at resolution is deleted: a record added since, even one the same filter
// would match now, stays.
QString ForgetRequests::execute(const ProposedForget& forget, MemoryStore& memory,
                                ReferenceMemoryStore& reference, ObservationStore& observations) {
    switch (forget.target) {
    case ProposedForget::Target::note:
        if (!hasID(forget))
            throw WriteError::unsupported(u"missing note id"_s);
        break;
    case ProposedForget::Target::referenceItem:
        if (!hasID(forget))
            throw WriteError::unsupported(u"missing item id"_s);
        break;
    case ProposedForget::Target::referenceSection:
        if (!forget.path || forget.path->isEmpty())
            throw WriteError::unsupported(u"missing section path"_s);
        break;
    case ProposedForget::Target::observations:
        break;
    }
    if (!forget.matchedIDs || forget.matchedIDs->isEmpty())
        throw WriteError::unsupported(u"the forget request was never resolved"_s);
    const QSet<QUuid> captured(forget.matchedIDs->begin(), forget.matchedIDs->end());

    switch (forget.target) {
    case ProposedForget::Target::note: {
        for (const MemoryNote& note : memory.allNotes(false)) {
            if (captured.contains(note.id)) {
                memory.deleteNote(note.id);
                return u"Forgot the note \""_s + note.text + u"\"."_s;
            }
        }
        return u"That note is already gone."_s;
    }
    case ProposedForget::Target::referenceItem: {
        for (const ReferenceItem& item : reference.allItems()) {
            if (captured.contains(item.id)) {
                reference.deleteItem(item.id);
                return u"Forgot the reference item \""_s + item.title + u"\"."_s;
            }
        }
        return u"That reference item is already gone."_s;
    }
    case ProposedForget::Target::referenceSection: {
        const int removed = reference.deleteItems(captured);
        if (removed == 0)
            return u"Nothing was stored under "_s + *forget.path + u" anymore."_s;
        return u"Forgot "_s + counted(removed, u"item"_s) + u" under "_s + *forget.path + u'.';
    }
    case ProposedForget::Target::observations: {
        const int removed = observations.remove(*forget.matchedIDs);
        if (removed == 0)
            return u"Those observations are already gone."_s;
        return u"Forgot "_s + counted(removed, u"observation"_s) + u'.';
    }
    }
    throw WriteError::unsupported(u"missing forget payload"_s);
}

QString ForgetRequests::describeObservationFilter(const ProposedForget& forget) {
    QStringList parts;
    if (forget.query)
        parts.append(u"text \""_s + *forget.query + u'"');
    if (forget.from)
        parts.append(u"from "_s + *forget.from);
    if (forget.to)
        parts.append(u"to "_s + *forget.to);
    if (forget.tags && !forget.tags->isEmpty())
        parts.append(u"tags ["_s + forget.tags->join(u", "_s) + u']');
    return parts.join(u", "_s);
}

} // namespace wobblefen
