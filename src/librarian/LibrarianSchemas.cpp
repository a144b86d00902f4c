#include "librarian/LibrarianSchemas.h"

#include "core/Error.h"

#include <QStringList>

namespace wobblefen::LibrarianSchemas {

namespace {

using Object = JSONValue::Object;
using namespace Qt::StringLiterals;

JSONValue type(const char* name) {
    return Object{{u"type"_s, name}};
}

JSONValue arrayOf(JSONValue items) {
    return Object{{u"type"_s, "array"}, {u"items"_s, std::move(items)}};
}

JSONValue texts() {
    return arrayOf(type("string"));
}

// An object of exactly these properties, of which the `required` ones must be given.
Object closedObject(Object properties, const QStringList& required = {}) {
    Object schema{
        {u"type"_s, "object"}, {u"additionalProperties"_s, false}, {u"properties"_s, std::move(properties)}};
    if (!required.isEmpty()) {
        JSONValue::Array names;
        for (const QString& name : required)
            names.push_back(name);
        schema.insert_or_assign(u"required"_s, std::move(names));
    }
    return schema;
}

// The notes of an extraction or a cleanup answer.
JSONValue notes() {
    return arrayOf(closedObject({{u"text"_s, type("string")},
                                 {u"category"_s, type("string")},
                                 {u"kind"_s, type("string")},
                                 {u"source"_s, type("string")},
                                 {u"confidence"_s, type("number")},
                                 {u"isTemporary"_s, type("boolean")},
                                 {u"expiresInHours"_s, type("number")}},
                                {u"text"_s}));
}

} // namespace

JSONValue::Object parse(const char* text) {
    try {
        const JSONValue value = JSONValue::parse(QByteArray(text));
        if (value.isObject())
            return value.toObject();
    } catch (const Error&) {
    }
    return {{QStringLiteral("type"), JSONValue(QStringLiteral("object"))}};
}

// Each built once, on first use.
const JSONValue::Object& extraction() {
    static const JSONValue::Object schema = closedObject({
        {u"notes"_s, notes()},
        {u"observations"_s, arrayOf(closedObject({{u"summary"_s, type("string")},
                                                  {u"observedFacts"_s, texts()},
                                                  {u"inference"_s, type("string")},
                                                  {u"uncertainty"_s, type("string")},
                                                  {u"source"_s, type("string")},
                                                  {u"tags"_s, texts()}},
                                                 {u"summary"_s}))},
        {u"referenceItems"_s, arrayOf(closedObject({{u"path"_s, type("string")},
                                                    {u"title"_s, type("string")},
                                                    {u"summary"_s, type("string")},
                                                    {u"details"_s, type("object")}},
                                                   {u"path"_s, u"title"_s, u"summary"_s}))},
        {u"proposedSections"_s,
         arrayOf(closedObject(
             {{u"path"_s, type("string")}, {u"title"_s, type("string")}, {u"summary"_s, type("string")}},
             {u"path"_s, u"title"_s}))},
    });
    return schema;
}

const JSONValue::Object& dailyCloseout() {
    static const JSONValue::Object schema = closedObject({
        {u"dailySummary"_s, type("string")},
        {u"chronologicalHighlights"_s, texts()},
        {u"unfinishedIntent"_s,
         arrayOf(closedObject({{u"text"_s, type("string")}, {u"kind"_s, type("string")}}, {u"text"_s}))},
    });
    return schema;
}

const JSONValue::Object& weeklyRollup() {
    static const JSONValue::Object schema = closedObject({
        {u"summary"_s, type("string")},
        {u"chronologicalHighlights"_s, texts()},
        {u"unresolvedIntent"_s, texts()},
    });
    return schema;
}

const JSONValue::Object& cleanup() {
    static const JSONValue::Object schema = closedObject(
        {
            {u"notes"_s, notes()},
            {u"patterns"_s, arrayOf(closedObject({{u"text"_s, type("string")},
                                                  {u"confidence"_s, type("number")},
                                                  {u"evidenceNoteTexts"_s, texts()}},
                                                 {u"text"_s}))},
        },
        {u"notes"_s});
    return schema;
}

} // namespace wobblefen::LibrarianSchemas
