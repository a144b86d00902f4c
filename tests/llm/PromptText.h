#pragma once

#include <QString>

#include <string>

// A prompt as std::string, for GoogleTest's string matchers and messages.
inline std::string s(const QString& text) {
    return text.toStdString();
}
