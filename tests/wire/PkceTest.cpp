#include "wire/Pkce.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(PkceTest, ChallengeAndVerification) {
    // The worked example of the proof-key standard.
    const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(Pkce::challenge(verifier), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    EXPECT_TRUE(Pkce::verifies(verifier, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")));
    EXPECT_FALSE(Pkce::verifies(verifier, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cN")));
    EXPECT_FALSE(Pkce::verifies(QString(), Pkce::challenge(QString())));
    EXPECT_FALSE(Pkce::verifies(QStringLiteral("short"), Pkce::challenge(QStringLiteral("short"))));

    const QString fresh = Pkce::makeVerifier();
    EXPECT_EQ(fresh.size(), 43);
    EXPECT_TRUE(Pkce::isWellFormedVerifier(fresh));
    EXPECT_NE(fresh, Pkce::makeVerifier());
    EXPECT_TRUE(Pkce::isWellFormedChallenge(Pkce::challenge(fresh)));
}

} // namespace
