#include "core/RuntimeLibraries.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace wobblefen;

// A real library by bare name and major version resolves what it has and nothing else.
TEST(RuntimeLibrariesTest, ResolvesFromTheFirstLibraryThatHasTheSymbol) {
    const RuntimeLibraries libraries({{QStringLiteral("m"), 6}});
    ASSERT_TRUE(libraries.isLoaded());
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(libraries.resolve(cosine, "cos"));
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(libraries.resolve("wobblefen_no_such_symbol"), nullptr);
}

// One missing library makes the whole set unusable, so a feature never runs half-resolved.
TEST(RuntimeLibrariesTest, AMissingLibraryLeavesTheSetUnloaded) {
    const RuntimeLibraries libraries({{QStringLiteral("m"), 6}, {QStringLiteral("wobblefen-missing"), 1}});
    EXPECT_FALSE(libraries.isLoaded());
    EXPECT_EQ(libraries.resolve("cos"), nullptr);
}
