#include "records/SettingsWriteLogic.h"

#include "core/Text.h"
#include "core/Uuid.h"
#include "records/MascotColorScheme.h"

#include <functional>

namespace wobblefen::SettingsWriteLogic {

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");

using Check = std::function<bool(const JSONValue&, const VovSettings&)>;
using Refusal = std::function<QString(const VovSettings&)>;
using Write = std::function<QString(const JSONValue&, VovSettings&)>;
// Copies into `written` what the write made up afresh (ids) from `current`, where it holds them.
using KeepMadeUp = std::function<void(const VovSettings& current, VovSettings& written)>;

// One key the model may change: what it accepts, what it says otherwise, and how it writes.
struct Rule {
    QString key;
    Check accepts;
    Refusal refusal;
    Write write;
    KeepMadeUp keepMadeUp;
};

template <typename E> QString storedNames() {
    QStringList names;
    for (const E value : allEnumValues<E>())
        names << enumName(value);
    return names.join(QStringLiteral(", "));
}

std::optional<CompanionPersona> canonicalPersona(const QString& text) {
    const QString trimmed = text.trimmed();
    for (const CompanionPersona persona : allEnumValues<CompanionPersona>()) {
        if (trimmed.compare(enumName(persona), Qt::CaseInsensitive) == 0)
            return persona;
    }
    return std::nullopt;
}

// "an Axolotl" and "a mouse" name kinds too; the legacy crab cannot be chosen.
std::optional<Mascot> canonicalMascot(const QString& text) {
    QString name = text.trimmed().toLower();
    if (name.startsWith(QLatin1String("a ")))
        name.remove(0, 2);
    if (name.startsWith(QLatin1String("an ")))
        name.remove(0, 3);
    for (const Mascot kind : {Mascot::mouse, Mascot::axolotl, Mascot::meme}) {
        if (name == enumName(kind))
            return kind;
    }
    return std::nullopt;
}

const QList<MascotColorScheme>& schemesOfCurrentMascot(const VovSettings& settings) {
    return MascotColorScheme::schemes(userFacingMascot(settings.mascot));
}

bool isNonBlankString(const JSONValue& value) {
    return value.isString() && !value.toString().trimmed().isEmpty();
}

bool isArrayOf(const JSONValue& value, const std::function<bool(const JSONValue&)>& element) {
    if (!value.isArray())
        return false;
    for (const JSONValue& item : value.toArray()) {
        if (!element(item))
            return false;
    }
    return true;
}

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

Rule booleanRule(const QString& key, bool VovSettings::*field) {
    return {key, [](const JSONValue& v, const VovSettings&) { return v.isBool(); },
            [key](const VovSettings&) -> QString { return key + QStringLiteral(" must be a boolean"); },
            [key, field](const JSONValue& v, VovSettings& s) -> QString {
                s.*field = v.toBool();
                return key + kArrow + onOff(v.toBool());
            }};
}

Rule numberRule(const QString& key, qint64 VovSettings::*field, qint64 lower, qint64 upper,
                const QString& unit) {
    return {key, [](const JSONValue& v, const VovSettings&) { return v.isNumber(); },
            [key](const VovSettings&) -> QString { return key + QStringLiteral(" must be a number"); },
            [key, field, lower, upper, unit](const JSONValue& v, VovSettings& s) -> QString {
                s.*field = JSONValue::clampedInt(v.toNumber(), lower, upper);
                return key + kArrow + QString::number(s.*field) + unit;
            }};
}

const QList<Rule>& rules() {
    static const QList<Rule> table{
        {QStringLiteral("mode"),
         [](const JSONValue& v, const VovSettings&) {
             return v.isString() && enumFromName<CoachMode>(v.toString()).has_value();
         },
         [](const VovSettings&) -> QString {
             return QStringLiteral("mode must be one of: ") + storedNames<CoachMode>();
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             s.mode = *enumFromName<CoachMode>(v.toString());
             s.modeRevertAt.reset(); // A mode the assistant sets is not temporary
             return QStringLiteral("mode") + kArrow + displayName(s.mode);
         }},
        {QStringLiteral("roles"),
         [](const JSONValue& v, const VovSettings&) {
             return isArrayOf(v, [](const JSONValue& item) {
                 return item.isString() && enumFromName<AssistantRole>(item.toString()).has_value();
             });
         },
         [](const VovSettings&) -> QString {
             return QStringLiteral("roles must be an array of: ") + storedNames<AssistantRole>();
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             s.roles.clear();
             for (const JSONValue& item : v.toArray())
                 s.roles.insert(*enumFromName<AssistantRole>(item.toString()));
             QStringList names;
             for (const AssistantRole role : allEnumValues<AssistantRole>()) {
                 if (s.roles.contains(role))
                     names << displayName(role);
             }
             return QStringLiteral("roles") + kArrow +
                    (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(" + ")));
         }},
        {QStringLiteral("companionPersona"),
         [](const JSONValue& v, const VovSettings&) {
             return v.isString() && canonicalPersona(v.toString()).has_value();
         },
         [](const VovSettings&) -> QString {
             return QStringLiteral("companionPersona must be one of: ") + storedNames<CompanionPersona>();
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             s.companionPersona = *canonicalPersona(v.toString());
             return QStringLiteral("persona") + kArrow + displayName(s.companionPersona);
         }},
        {QStringLiteral("mascot"),
         [](const JSONValue& v, const VovSettings&) {
             return v.isString() && canonicalMascot(v.toString()).has_value();
         },
         [](const VovSettings&) -> QString {
             return QStringLiteral("mascot must be one of: mouse, axolotl, meme");
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             const Mascot kind = *canonicalMascot(v.toString());
             s.mascot = enumName(kind);
             // A scheme of the other kind's list does not fit the new figure.
             const auto& schemes = MascotColorScheme::schemes(kind);
             const bool fits =
                 std::any_of(schemes.begin(), schemes.end(), [&s](const MascotColorScheme& scheme) {
                     return scheme.id == s.mascotColorScheme;
                 });
             if (!fits)
                 s.mascotColorScheme = schemes.first().id;
             return QStringLiteral("form") + kArrow + displayName(kind) + QStringLiteral(" (") +
                    MascotColorScheme::forID(s.mascotColorScheme, kind).displayName + u')';
         }},
        {QStringLiteral("mascotColorScheme"),
         [](const JSONValue& v, const VovSettings& current) {
             if (!v.isString())
                 return false;
             const auto& schemes = schemesOfCurrentMascot(current);
             return std::any_of(schemes.begin(), schemes.end(),
                                [&v](const MascotColorScheme& scheme) { return scheme.id == v.toString(); });
         },
         [](const VovSettings& current) -> QString {
             QStringList ids;
             for (const MascotColorScheme& scheme : schemesOfCurrentMascot(current))
                 ids << scheme.id;
             return QStringLiteral("mascotColorScheme must be one of: ") + ids.join(QStringLiteral(", ")) +
                    QStringLiteral(" (for the current mascot)");
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             s.mascotColorScheme = v.toString();
             return QStringLiteral("color scheme") + kArrow +
                    MascotColorScheme::forID(s.mascotColorScheme, userFacingMascot(s.mascot)).displayName;
         }},
        {QStringLiteral("pausedIndefinitely"),
         [](const JSONValue& v, const VovSettings&) { return v.isBool(); },
         [](const VovSettings&) -> QString { return QStringLiteral("pausedIndefinitely must be a boolean"); },
         [](const JSONValue& v, VovSettings& s) -> QString {
             s.pausedIndefinitely = v.toBool();
             if (!s.pausedIndefinitely)
                 s.pausedUntil.reset(); // Resuming ends a timed pause as well
             return QStringLiteral("observation pause") + kArrow + onOff(s.pausedIndefinitely);
         }},
        {QStringLiteral("excludedBundleIDs"),
         [](const JSONValue& v, const VovSettings&) { return isArrayOf(v, isNonBlankString); },
         [](const VovSettings&) -> QString {
             return QStringLiteral("excludedBundleIDs must be an array of bundle-ID strings");
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             QStringList ids;
             for (const JSONValue& item : v.toArray())
                 ids << item.toString();
             // The password managers and keyring tools stay excluded whatever the assistant asks.
             for (const QString& id : VovSettings::defaultExcludedBundleIDs()) {
                 if (!ids.contains(id))
                     ids << id;
             }
             s.excludedBundleIDs = ids;
             return QStringLiteral("excluded apps") + kArrow + QString::number(ids.size()) +
                    QStringLiteral(" bundle IDs");
         }},
        numberRule(QStringLiteral("maxActivitySessions"), &VovSettings::maxActivitySessions, 100, 2000,
                   QString()),
        numberRule(QStringLiteral("activityRetentionDays"), &VovSettings::activityRetentionDays, 1, 90,
                   QStringLiteral(" days")),
        {QStringLiteral("canvasBaseURL"),
         [](const JSONValue& v, const VovSettings&) {
             return v.isString() && v.toString().startsWith(QLatin1String("https://")) &&
                    Text::graphemeCount(v.toString()) > 8;
         },
         [](const VovSettings&) -> QString {
             return QStringLiteral("canvasBaseURL must be an https:// URL");
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             s.canvasBaseURL = v.toString();
             return QStringLiteral("Canvas URL") + kArrow + s.canvasBaseURL;
         }},
        booleanRule(QStringLiteral("canvasSyncEnabled"), &VovSettings::canvasSyncEnabled),
        numberRule(QStringLiteral("canvasSyncIntervalMinutes"), &VovSettings::canvasSyncIntervalMinutes, 15,
                   360, QStringLiteral(" min")),
        booleanRule(QStringLiteral("canvasDeadlineRemindersEnabled"),
                    &VovSettings::canvasDeadlineRemindersEnabled),
        numberRule(QStringLiteral("canvasDeadlineReminderHours"), &VovSettings::canvasDeadlineReminderHours,
                   6, 72, QStringLiteral(" h")),
        booleanRule(QStringLiteral("classroomSyncEnabled"), &VovSettings::classroomSyncEnabled),
        numberRule(QStringLiteral("classroomSyncIntervalMinutes"), &VovSettings::classroomSyncIntervalMinutes,
                   15, 360, QStringLiteral(" min")),
        booleanRule(QStringLiteral("classroomDeadlineRemindersEnabled"),
                    &VovSettings::classroomDeadlineRemindersEnabled),
        numberRule(QStringLiteral("classroomDeadlineReminderHours"),
                   &VovSettings::classroomDeadlineReminderHours, 6, 72, QStringLiteral(" h")),
        booleanRule(QStringLiteral("calendarSyncEnabled"), &VovSettings::calendarSyncEnabled),
        numberRule(QStringLiteral("calendarSyncIntervalMinutes"), &VovSettings::calendarSyncIntervalMinutes,
                   15, 360, QStringLiteral(" min")),
        booleanRule(QStringLiteral("remindersSyncEnabled"), &VovSettings::remindersSyncEnabled),
        booleanRule(QStringLiteral("cloudSyncEnabled"), &VovSettings::cloudSyncEnabled),
        numberRule(QStringLiteral("cloudSyncIntervalMinutes"), &VovSettings::cloudSyncIntervalMinutes, 15,
                   120, QStringLiteral(" min")),
        {QStringLiteral("vovDataSources"),
         [](const JSONValue& v, const VovSettings&) {
             return isArrayOf(v, [](const JSONValue& item) {
                 return item.isObject() && isNonBlankString(item[QStringLiteral("name")]) &&
                        isNonBlankString(item[QStringLiteral("path")]);
             });
         },
         [](const VovSettings&) -> QString {
             return QStringLiteral(
                 "vovDataSources must be an array of {\"name\":\"...\",\"path\":\"...\"} entries");
         },
         [](const JSONValue& v, VovSettings& s) -> QString {
             QList<VovDataSource> sources;
             for (const JSONValue& item : v.toArray())
                 sources << VovDataSource{newUuid(), item[QStringLiteral("name")].toString().trimmed(),
                                          item[QStringLiteral("path")].toString().trimmed(), true};
             s.vovDataSources = sources;
             return QStringLiteral("vov data sources") + kArrow + QString::number(sources.size());
         },
         // Every entry gets a new id as it is written: the same list again keeps the ids it has.
         [](const VovSettings& current, VovSettings& written) {
             if (current.vovDataSources.size() != written.vovDataSources.size())
                 return;
             for (qsizetype i = 0; i < written.vovDataSources.size(); ++i)
                 written.vovDataSources[i].id = current.vovDataSources[i].id;
         }},
    };
    return table;
}

const Rule* ruleFor(const QString& key) {
    for (const Rule& rule : rules()) {
        if (rule.key == key)
            return &rule;
    }
    return nullptr;
}

// The check: a refusal for a key the model may not name, or for a value its rule does not accept.
std::optional<SettingsWriteError> check(const QString& key, const JSONValue& value,
                                        const VovSettings& current) {
    const Rule* rule = ruleFor(key);
    if (!rule)
        return SettingsWriteError{u'\'' + key +
                                  QStringLiteral("' is not a setting the assistant may change")};
    if (!rule->accepts(value, current))
        return SettingsWriteError{rule->refusal(current)};
    return std::nullopt;
}

} // namespace

const QStringList& allowedKeys() {
    static const QStringList keys = [] {
        QStringList out;
        for (const Rule& rule : rules())
            out << rule.key;
        return out;
    }();
    return keys;
}

std::optional<QString> validate(const QString& key, const JSONValue& value, const VovSettings& current) {
    if (const auto error = check(key, value, current))
        return error->reason;
    return std::nullopt;
}

SettingsWriteResult apply(const QString& key, const JSONValue& value, VovSettings& settings) {
    if (auto error = check(key, value, settings))
        return {QString(), std::move(error)};
    return {ruleFor(key)->write(value, settings), std::nullopt};
}

bool holds(const QString& key, const JSONValue& value, const VovSettings& current) {
    VovSettings written = current;
    if (!apply(key, value, written).ok())
        return false;
    if (const KeepMadeUp& keep = ruleFor(key)->keepMadeUp)
        keep(current, written);
    return written == current;
}

} // namespace wobblefen::SettingsWriteLogic
