#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace tintavo {
namespace {

struct Case {
    const char* text;
    std::optional<std::string> expected;
};

class Base64Test : public ::testing::TestWithParam<Case> {};

TEST_P(Base64Test, Decodes) { EXPECT_EQ(decode_base64(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Test,
    ::testing::Values(Case{"", std::string()}, Case{"TWFu", std::string("Man")},
                      Case{"TWE=", std::string("Ma")}, Case{"TQ==", std::string("M")},
                      // Line breaks, spaces and URL-safe characters are skipped.
                      Case{"TW\r\nF u-_", std::string("Man")},
                      // Data after a complete padding is ignored.
                      Case{"TQ==TWFu", std::string("M")},
                      // A pad too early is skipped like any stray character.
                      Case{"=T=WFu", std::string("Man")},
                      // Wrong endings: one character over a group, missing padding.
                      Case{"TWFuT", std::nullopt}, Case{"TWE", std::nullopt},
                      Case{"TQ=", std::nullopt}, Case{"!!!!", std::string()}));

TEST(Base64, DecodesEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Bytes 0..255 as a standard encoder writes them.
    const std::string encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"
        "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD"
        "hIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TF"
        "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    EXPECT_EQ(decode_base64(encoded), all);
}

}  // namespace
}  // namespace tintavo
