// Numbers read and write the same under an Italian user locale once the
// station has put LC_NUMERIC back to "C".

#include "app/NumericLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

TEST(NumericLocale, ItalianUserLocaleDoesNotChangeNumbers)
{
    // What the QApplication does at start: take the user's locale.
    setenv("LC_ALL", "it_IT.UTF-8", 1);
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr)
        << "the it_IT.UTF-8 locale is missing (scripts/test generates it)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", 1.25);
    ASSERT_STREQ(buf, "1,25") << "the Italian locale should use a decimal comma";

    tvx::app::UseCNumericLocale();
    std::snprintf(buf, sizeof buf, "%.2f", 1.25);
    EXPECT_STREQ(buf, "1.25");
    EXPECT_DOUBLE_EQ(std::strtod("0.01", nullptr), 0.01);
    EXPECT_DOUBLE_EQ(std::atof("-0.5"), -0.5);
    std::setlocale(LC_ALL, "C");
}
