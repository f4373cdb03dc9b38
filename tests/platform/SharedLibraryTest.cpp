#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pevra;

// What a library opened at first use tells its caller: a function found is callable, the first
// one missing is named with the library, and a library that is not there gives the loader's words.
TEST(SharedLibrary, FindsFunctionsAndNamesTheFirstMissingOne) {
    SharedLibrary libc("libc.so.6");
    size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(libc.find(length, "strlen"));
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(libc.missing(), "");

    void (*nothing)() = nullptr;
    EXPECT_FALSE(libc.find(nothing, "pevra_no_such_function"));
    EXPECT_EQ(nothing, nullptr);
    EXPECT_FALSE(libc.find(nothing, "pevra_another_missing_one"));
    EXPECT_EQ(libc.missing(), "libc lacks pevra_no_such_function");
    EXPECT_TRUE(libc.find(length, "strlen")) << "a later look-up still works";

    EXPECT_TRUE(libc.opened());
    SharedLibrary absent("libpevra-absent.so.1");
    EXPECT_FALSE(absent.opened());
    EXPECT_FALSE(absent.find(length, "strlen"));
    EXPECT_EQ(length, nullptr);
    EXPECT_NE(absent.missing().find("libpevra-absent.so.1"), std::string::npos) << absent.missing();
}
