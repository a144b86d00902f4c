#include "records/InterventionRecord.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

InterventionRecord InterventionRecord::fromJson(const QJsonValue& value) {
    const JsonReader r(value, u"InterventionRecord"_s);
    return InterventionRecord{
        r.uuid(u"id"_s),
        r.optUuid(u"ruleID"_s),
        r.string(u"triggerType"_s),
        r.date(u"firedAt"_s),
        r.string(u"message"_s),
        r.optString(u"userResponse"_s),
        r.optEnum<InterventionOutcome>(u"outcome"_s),
        r.optDate(u"suppressUntil"_s),
    };
}

QJsonValue InterventionRecord::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, u"id"_s, id);
    JsonWrite::put(o, u"ruleID"_s, ruleID);
    JsonWrite::put(o, u"triggerType"_s, triggerType);
    JsonWrite::put(o, u"firedAt"_s, firedAt);
    JsonWrite::put(o, u"message"_s, message);
    JsonWrite::put(o, u"userResponse"_s, userResponse);
    JsonWrite::put(o, u"outcome"_s, outcome);
    JsonWrite::put(o, u"suppressUntil"_s, suppressUntil);
    return o;
}

} // namespace wobblefen
