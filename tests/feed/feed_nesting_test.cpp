// The feed's readers take no JSON nested past the one limit: such an answer is no manifest.
#include <gtest/gtest.h>

#include "fakes/forwarding_seams.hpp"
#include "feed/feed.hpp"
#include "feed/feed_server.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"
#include "support/record.hpp"

namespace tintavo::feed {
namespace {

std::string nested_in_object(int depth) {
    return R"({"build": 12, "url": "a.zip", "x": )" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
}

TEST(FeedNesting, AManifestNestedPastTheLimitIsNoManifest) {
    testing::FeedServer server;
    testing::ForwardingSeams system;
    const auto http = platform::make_native_http();
    const std::unique_ptr<platform::Windows> windows = platform::make_native_windows();
    Feed feed{system, system, system, *http, *windows};
    const std::string base = server.base() + "/feed/";

    server.set("/feed/stable.json", testing::Route::ok(nested_in_object(MAX_JSON_DEPTH)));
    const auto at_limit = feed.fetch_manifest(base, "stable", 4);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->build, 12);

    for (const std::string& body :
         // Deep enough to overflow a recursive reader, small enough to pass the size cap.
         {nested_in_object(MAX_JSON_DEPTH + 1), std::string(1'000'000, '[')}) {
        server.set("/feed/stable.json", testing::Route::ok(body));
        EXPECT_FALSE(feed.fetch_manifest(base, "stable", 4)) << body.size();
    }
}

}  // namespace
}  // namespace tintavo::feed
