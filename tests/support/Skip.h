// Skipping a test that needs a real outside program (a panel, Prometheus, lintian, systemd as
// PID 1) which this machine cannot start. The reason is printed after a fixed marker that ctest
// reads (tests/CMakeLists.txt), so the run lists the test as skipped with its reason instead of
// passing it silently; a test that skips never counts as passed.
//
// Use: TARVONA_SKIP_BECAUSE("sway is not installed (scripts/setup installs it)");
// It returns from the calling test body, as GTEST_SKIP does. Thread rules: the test's thread.
#pragma once

#include <cstdio>

#include <gtest/gtest.h>

#define TARVONA_SKIP_BECAUSE(reason)                                                       \
    do {                                                                                   \
        const std::string tarvona_skip_reason_ = (reason);                                 \
        std::printf("TARVONA-SKIPPED: %s\n", tarvona_skip_reason_.c_str());                \
        std::fflush(stdout);                                                               \
        GTEST_SKIP() << tarvona_skip_reason_;                                              \
    } while (0)
