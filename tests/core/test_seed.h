// The seeds of randomised tests, each printed as the test starts it, so that a failure can be
// run again with the same draws: a fixed seed says so; a drawn one is taken from
// SNEDAR_TEST_SEED when that is set, to repeat a run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace test_seed {

inline std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + '.' + info->name() : std::string("?");
}

// A seed written in the test; `what` names the draws it drives when a test has several.
inline unsigned fixed(unsigned seed, const std::string& what = {})
{
    std::cout << "[ seed     ] " << testName() << (what.empty() ? "" : " (" + what + ")") << ": fixed " << seed
              << '\n';
    return seed;
}

// A seed drawn afresh each run, or the one SNEDAR_TEST_SEED gives.
inline unsigned drawn(const std::string& what = {})
{
    unsigned seed = 0;
    const char* given = std::getenv("SNEDAR_TEST_SEED");
    if (given && *given)
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    else
        seed = std::random_device{}();
    std::cout << "[ seed     ] " << testName() << (what.empty() ? "" : " (" + what + ")") << ": drawn " << seed
              << " (SNEDAR_TEST_SEED=" << seed << " repeats it)\n";
    return seed;
}

}  // namespace test_seed
