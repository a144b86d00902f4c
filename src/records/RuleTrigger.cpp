#include "records/RuleTrigger.h"

namespace wobblefen {

using namespace Qt::StringLiterals;

RuleTrigger RuleTrigger::fromJson(const QJsonValue& value) {
    const JsonReader r(value, u"RuleTrigger"_s);
    return RuleTrigger{
        r.enumValue<Kind>(u"kind"_s),          r.stringList(u"applicationNames"_s),
        r.stringList(u"bundleIdentifiers"_s),  r.stringList(u"domains"_s),
        r.optEnum<VovCategory>(u"category"_s), r.integer(u"thresholdMinutes"_s),
    };
}

QJsonValue RuleTrigger::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, u"kind"_s, kind);
    JsonWrite::put(o, u"applicationNames"_s, applicationNames);
    JsonWrite::put(o, u"bundleIdentifiers"_s, bundleIdentifiers);
    JsonWrite::put(o, u"domains"_s, domains);
    JsonWrite::put(o, u"category"_s, category);
    JsonWrite::put(o, u"thresholdMinutes"_s, thresholdMinutes);
    return o;
}

} // namespace wobblefen
