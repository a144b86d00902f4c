#include "account/ActivationURL.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(ActivationURLTest, HandoffCodesAreReadOnlyFromThisAppsHandoffURLs) {
    const QList<std::pair<const char*, std::optional<QString>>> cases{
        {"wobblefen://auth?code=abc123", QStringLiteral("abc123")},
        {"WOBBLEFEN://Auth?code=abc123", QStringLiteral("abc123")},
        {"wobblefen:///auth?code=x", QStringLiteral("x")},
        {"wobblefen://somewhere/auth?code=abc", QStringLiteral("abc")},
        {"wobblefen://auth?code=%20abc%0A", QStringLiteral("abc")},
        {"wobblefen://auth?code=first&code=second", QStringLiteral("first")},
        {"wobblefen://auth?code=a+b", QStringLiteral("a+b")},
        {"wobblefen://auth?state=s&code=c", QStringLiteral("c")},
        {"wobblefen://auth?Code=abc123", std::nullopt},
        {"wobblefen://auth?code=", std::nullopt},
        {"wobblefen://auth?code", std::nullopt},
        {"wobblefen://auth?code=%20%20", std::nullopt},
        {"wobblefen://auth", std::nullopt},
        {"wobblefen://somewhere?code=abc", std::nullopt},
        {"wobblefen://other/path?code=abc", std::nullopt},
        {"https://auth?code=abc", std::nullopt},
        {"https://example.com/auth?code=abc", std::nullopt},
        {"auth?code=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ActivationURL::authCode(QString::fromLatin1(text)), expected);
        EXPECT_EQ(ActivationURL::authCode(QUrl(QString::fromLatin1(text))), expected);
    }
    EXPECT_EQ(ActivationURL::handoff(QStringLiteral("wobblefen://auth?code=c1&state=s%2B1&state=later")),
              (AuthHandoff{QStringLiteral("c1"), QStringLiteral("s+1")}));
    EXPECT_EQ(ActivationURL::handoff(QStringLiteral("wobblefen://auth?code=c1")),
              (AuthHandoff{QStringLiteral("c1"), QString()}));
}

TEST(ActivationURLTest, TheSignInPageCarriesStateAndChallenge) {
    EXPECT_EQ(ActivationURL::webSignInURL(QStringLiteral("https://api.example.com/v1/")).toString(),
              QStringLiteral("https://api.example.com/v1/auth/signin?src=app"));
    EXPECT_EQ(ActivationURL::webSignInURL(QStringLiteral("https://api.example.com/v1")).toString(),
              QStringLiteral("https://api.example.com/v1/auth/signin?src=app"));
    const QUrl page = ActivationURL::webSignInURL(QStringLiteral("https://api.example.com/v1//"),
                                                  QStringLiteral("st"), QStringLiteral("ch"));
    EXPECT_EQ(page.toString(),
              QStringLiteral("https://api.example.com/v1//auth/signin?src=app&state=st&code_challenge=ch"
                             "&code_challenge_method=S256"));
}

} // namespace
