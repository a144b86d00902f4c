#pragma once

#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

// The server binary of an earlier commit, as scripts/previous-servers (which scripts/test runs)
// builds it and names it in `variable` (WOBBLEFEN_SERVER_<commit>, or WOBBLEFEN_PREVIOUS_SERVER for
// the build the older-build tests run beside). Declares `name` as its path; without it the test is
// skipped, and fails under CI, which always builds them.
#define WOBBLEFEN_OLDER_SERVER(name, variable)                                                               \
    const QString name = qEnvironmentVariable(variable);                                                     \
    if (!QFileInfo(name).isExecutable()) {                                                                   \
        if (qEnvironmentVariableIsSet("CI"))                                                                 \
            FAIL() << variable " names no server binary: scripts/previous-servers builds it";                \
        GTEST_SKIP() << variable " names no server binary: run eval \"$(scripts/previous-servers)\" first";  \
    }
