#include "ui/settings/SettingsCategory.h"

namespace wobblefen {

namespace {

struct Row {
    SettingsCategory::Value value;
    const char* rawValue;
    const char* title;
    const char* systemImage;
};

constexpr Row kRows[] = {
    {SettingsCategory::appearance, "appearance", "Appearance", "paintbrush"},
    {SettingsCategory::companion, "companion", "Companion", "pawprint"},
    {SettingsCategory::connections, "connections", "Connections", "link"},
    {SettingsCategory::memoryPrivacy, "memoryPrivacy", "Memory & Privacy", "brain.head.profile"},
    {SettingsCategory::account, "account", "Account", "person.crop.circle"},
    {SettingsCategory::advanced, "advanced", "Advanced", "gearshape.2"},
};

const Row& row(SettingsCategory::Value value) {
    return kRows[int(value)];
}

} // namespace

std::optional<SettingsCategory> SettingsCategory::fromRawValue(const QString& rawValue) {
    for (const Row& r : kRows)
        if (rawValue == QLatin1String(r.rawValue))
            return SettingsCategory(r.value);
    return std::nullopt;
}

QList<SettingsCategory> SettingsCategory::allCases() {
    QList<SettingsCategory> result;
    for (const Row& r : kRows)
        result.append(r.value);
    return result;
}

QString SettingsCategory::rawValue() const {
    return QString::fromLatin1(row(m_value).rawValue);
}

QString SettingsCategory::title() const {
    return QString::fromUtf8(row(m_value).title);
}

QString SettingsCategory::systemImage() const {
    return QString::fromLatin1(row(m_value).systemImage);
}

} // namespace wobblefen
