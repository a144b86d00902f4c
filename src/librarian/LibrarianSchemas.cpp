#include "librarian/LibrarianSchemas.h"

#include "core/Error.h"

namespace wobblefen::LibrarianSchemas {

namespace {

const char* const kExtraction = R"({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "notes": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "text": {"type": "string"},
          "category": {"type": "string"},
          "kind": {"type": "string"},
          "source": {"type": "string"},
          "confidence": {"type": "number"},
          "isTemporary": {"type": "boolean"},
          "expiresInHours": {"type": "number"}
        },
        "required": ["text"]
      }
    },
    "observations": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "summary": {"type": "string"},
          "observedFacts": {"type": "array", "items": {"type": "string"}},
          "inference": {"type": "string"},
          "uncertainty": {"type": "string"},
          "source": {"type": "string"},
          "tags": {"type": "array", "items": {"type": "string"}}
        },
        "required": ["summary"]
      }
    },
    "referenceItems": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "path": {"type": "string"},
          "title": {"type": "string"},
          "summary": {"type": "string"},
          "details": {"type": "object"}
        },
        "required": ["path", "title", "summary"]
      }
    },
    "proposedSections": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "path": {"type": "string"},
          "title": {"type": "string"},
          "summary": {"type": "string"}
        },
        "required": ["path", "title"]
      }
    }
  }
})";

const char* const kDailyCloseout = R"({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "dailySummary": {"type": "string"},
    "chronologicalHighlights": {"type": "array", "items": {"type": "string"}},
    "unfinishedIntent": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "text": {"type": "string"},
          "kind": {"type": "string"}
        },
        "required": ["text"]
      }
    }
  }
})";

const char* const kWeeklyRollup = R"({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "summary": {"type": "string"},
    "chronologicalHighlights": {"type": "array", "items": {"type": "string"}},
    "unresolvedIntent": {"type": "array", "items": {"type": "string"}}
  }
})";

const char* const kCleanup = R"({
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "notes": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "text": {"type": "string"},
          "category": {"type": "string"},
          "kind": {"type": "string"},
          "source": {"type": "string"},
          "confidence": {"type": "number"},
          "isTemporary": {"type": "boolean"},
          "expiresInHours": {"type": "number"}
        },
        "required": ["text"]
      }
    },
    "patterns": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "text": {"type": "string"},
          "confidence": {"type": "number"},
          "evidenceNoteTexts": {"type": "array", "items": {"type": "string"}}
        },
        "required": ["text"]
      }
    }
  },
  "required": ["notes"]
})";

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

// Each parsed once, on first use.
const JSONValue::Object& extraction() {
    static const JSONValue::Object schema = parse(kExtraction);
    return schema;
}

const JSONValue::Object& dailyCloseout() {
    static const JSONValue::Object schema = parse(kDailyCloseout);
    return schema;
}

const JSONValue::Object& weeklyRollup() {
    static const JSONValue::Object schema = parse(kWeeklyRollup);
    return schema;
}

const JSONValue::Object& cleanup() {
    static const JSONValue::Object schema = parse(kCleanup);
    return schema;
}

} // namespace wobblefen::LibrarianSchemas
