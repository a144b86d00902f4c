#include "wire/EndpointPolicy.h"

#include <gtest/gtest.h>

using namespace wobblefen;

TEST(EndpointPolicyTest, SecretsGoOnlyToHttpsOrALoopbackHost) {
    const QString insecure =
        QStringLiteral("X_URL must be an https:// URL (plain http is accepted only for localhost)");
    const QString invalid = QStringLiteral("X_URL is not a valid URL");
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"https://api.example.test/v1/openai", std::nullopt},
        {"HTTPS://api.example.test", std::nullopt},
        {"http://127.0.0.1:8080/v1", std::nullopt},
        {"http://127.3.4.5/v1", std::nullopt},
        {"http://localhost:11434/v1", std::nullopt},
        {"http://LocalHost/v1", std::nullopt},
        {"http://[::1]:9000/v1", std::nullopt},
        {"http://api.example.test/v1", insecure},
        {"http://localhost.example.test/v1", insecure},
        {"http://10.0.0.2/v1", insecure},
        {"ftp://localhost/v1", insecure},
        {"ws://api.example.test", insecure},
        {"api.example.test/v1", invalid},
        {"https://", invalid},
        {"", invalid},
    };
    for (const auto& [url, problem] : cases)
        EXPECT_EQ(EndpointPolicy::secretProblem(QStringLiteral("X_URL"), QString::fromLatin1(url)), problem)
            << url;
}
