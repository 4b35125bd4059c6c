/*
 * Checks threadSetting on values of HUSHBAND_THREADS. A null or empty value gives every usable
 * core, and whole numbers from 1 to 256 are taken as given.
 */
#include "app/thread_setting.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/pipeline.h"

using namespace hushband;

namespace {

TEST(ThreadSetting, TakesAWholeNumberOrEveryUsableCore) {
    EXPECT_EQ(threadSetting(nullptr).threads, usableCores());
    EXPECT_EQ(threadSetting("").threads, usableCores());
    EXPECT_EQ(threadSetting("1").threads, 1);
    EXPECT_EQ(threadSetting("8").threads, 8);
    EXPECT_EQ(threadSetting("256").threads, 256);
    // Zero, values above 256, signs, spaces, trailing text and overflow are refused, with an error
    // that quotes the value.
    for (const char* refused : {"0", "257", "-2", "two", "2x", " 2", "+2", "100000000000"}) {
        const ThreadSetting setting = threadSetting(refused);
        EXPECT_NE(setting.error.find("HUSHBAND_THREADS is '" + std::string(refused) + "'"), std::string::npos)
            << refused;
    }
}

} // namespace
