#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <string>

using namespace pevra;

// Paths already in their standard form come back as they are; every other form is rebuilt part by part.
TEST(Paths, StandardizedTable) {
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {"/", "/"},
        {"/a/b c/d.swift", "/a/b c/d.swift"},
        {"/a/.hidden/..x/x..", "/a/.hidden/..x/x.."},
        {"/a/", "/a"},
        {"//a//b", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/..", "/"},
        {"/a/..", "/"},
        {"/.", "/"},
    };
    for (const auto& row : rows) EXPECT_EQ(Paths::standardized(row.in), row.out) << row.in;
    // A relative path is taken from the working folder.
    EXPECT_EQ(Paths::standardized("x/./y").front(), '/');
    EXPECT_TRUE(Paths::standardized("x/./y").ends_with("/x/y"));
}
