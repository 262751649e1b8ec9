// The web-view shell's rules that need no window.
#include "platform/webview/web_messages.hpp"

#include <gtest/gtest.h>

#include "platform/webview/ui_queue.hpp"

namespace tintavo::platform::webview {
namespace {

TEST(WebMessages, ThePageAddressIsOnTheVirtualHost) {
    EXPECT_EQ(page_uri("tintavo.example", "index.html", ""), "https://tintavo.example/index.html");
    EXPECT_EQ(page_uri("tintavo.example", "index.html", "quiet=1"),
              "https://tintavo.example/index.html?quiet=1");
    // A bare # would start a fragment and cut the file name short, so it is escaped like the
    // space.
    EXPECT_EQ(page_uri("h", "my page#1.html", ""), "https://h/my%20page%231.html");
    EXPECT_TRUE(on_virtual_host("https://tintavo.example/index.html", "tintavo.example"));
    EXPECT_TRUE(on_virtual_host("HTTPS://Tintavo.Example/", "tintavo.example"));
    // The slash after the host is required: it tells the host from a longer name or a port that
    // follows the same text.
    EXPECT_FALSE(on_virtual_host("https://tintavo.example", "tintavo.example"));
    EXPECT_FALSE(on_virtual_host("https://tintavo.example.com/", "tintavo.example"));
    EXPECT_FALSE(on_virtual_host("https://tintavo.example:8443/", "tintavo.example"));
    EXPECT_FALSE(on_virtual_host("http://tintavo.example/", "tintavo.example"));
}

TEST(WebMessages, OnlyPlainWebAddressesGoToTheBrowser) {
    const char* host = "tintavo.example";
    for (const char* ok : {"https://example.com/", "http://example.com/a?b=1#c",
                           "HTTPS://Example.com/x", "https://tintavo.example.evil.com/"})
        EXPECT_TRUE(browser_address(ok, host)) << ok;
    // The page's own host is refused even without a slash, where on_virtual_host says false, so
    // the two checks are not plain opposites. The others fail by their scheme, a missing host, or
    // a quote, space, backslash, control or non-ASCII byte.
    for (const char* refused :
         {"file:///C:/Windows/notepad.exe", "javascript:alert(1)", "mailto:a@b.c",
          "ms-settings:", "https://", "https:///path", "https://tintavo.example/index.html",
          "https://tintavo.example", "https://tintavo.example?x", "https://a.com/\"--x",
          "https://a.com/ b", "https://a.com/\\x", "https://a.com/\x01", "https://a.com/\xc3\xa9",
          "\\\\server\\share", "ftp://a.com/"})
        EXPECT_FALSE(browser_address(refused, host)) << refused;
    // 3014 characters of otherwise acceptable address: the length alone gets it refused.
    EXPECT_FALSE(browser_address("https://a.com/" + std::string(3000, 'x'), host));
}

TEST(WebMessages, TheDialogFilterListsThePatternsBesideTheirName) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded nulls in the expected string; a plain literal would end at
    // the first. The layout is name, null, patterns, null, and one more null to end the list.
    EXPECT_EQ(dialog_filter("Tintavo preset (*.png;*.json)"),
              u"Tintavo preset (*.png;*.json)\0*.png;*.json\0\0"s);
    EXPECT_EQ(dialog_filter("Backup ( *.json )"), u"Backup ( *.json )\0*.json\0\0"s);
    EXPECT_TRUE(dialog_filter("no patterns").empty());
    // Taken from the first of several patterns; a wildcard extension gives none.
    EXPECT_EQ(default_extension("Tintavo preset (*.png;*.json)"), "png");
    EXPECT_EQ(default_extension("Any (*.*)"), "");
    EXPECT_EQ(default_extension("Any (*)"), "");
    EXPECT_EQ(default_extension("none"), "");
}

TEST(WebMessages, TheBackgroundIsReadFromItsHexadecimalText) {
    const Rgb panel = parse_background("#07080d");
    EXPECT_EQ(panel.r, 7);
    EXPECT_EQ(panel.g, 8);
    EXPECT_EQ(panel.b, 13);
    const Rgb upper = parse_background("#A0b0FF");
    EXPECT_EQ(upper.r, 0xa0);
    EXPECT_EQ(upper.b, 0xff);
    // Empty, without the #, one digit short, one too long, and not hexadecimal: each falls back to
    // black.
    for (const char* bad : {"", "07080d", "#07080", "#07080dd", "#0708zz"}) {
        const Rgb black = parse_background(bad);
        EXPECT_EQ(black.r + black.g + black.b, 0) << bad;
    }
    // The value is negative as a signed 32-bit number; the text shows its unsigned bits.
    EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x80070002u)), "0x80070002");
}

// --- the UI queue ---

TEST(UiQueue, RunsWorkInOrderAtTheWakeAndWorkPostedMeanwhileAtTheNext) {
    int wakes = 0;
    UiQueue queue([&] {
        ++wakes;
        return true;
    });
    std::vector<int> ran;
    ASSERT_TRUE(queue.post([&] { ran.push_back(1); }));
    ASSERT_TRUE(queue.post([&] {
        ran.push_back(2);
        // Posted while the first batch is running, so it has to wait for the second run_pending
        // even though it is already queued.
        ASSERT_TRUE(queue.post([&] { ran.push_back(4); }));
    }));
    ASSERT_TRUE(queue.post([&] { ran.push_back(3); }));
    EXPECT_EQ(wakes, 3);
    queue.run_pending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    queue.run_pending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(UiQueue, WorkWithoutAWakeMessageIsTakenBackAndReportedAsNotPosted) {
    bool wake_works = false;
    UiQueue queue([&] { return wake_works; });
    int ran = 0;
    // Were this work left in the queue, the later run would bring ran to 11 instead of 10.
    EXPECT_FALSE(queue.post([&] { ++ran; }));
    wake_works = true;
    EXPECT_TRUE(queue.post([&] { ran += 10; }));
    queue.run_pending();
    EXPECT_EQ(ran, 10);
}

TEST(UiQueue, AfterTheCloseNothingIsTakenAndNothingQueuedRuns) {
    UiQueue queue([] { return true; });
    int ran = 0;
    // A copy goes into the second closure, so the count falls back to 1 when that closure is
    // destroyed.
    auto kept = std::make_shared<int>(0);
    // Closes the queue from inside the running batch, so the work behind it must be dropped
    // although the batch has begun.
    ASSERT_TRUE(queue.post([&] { queue.close(); }));
    ASSERT_TRUE(queue.post([&, kept] { ++ran; }));
    queue.run_pending();
    EXPECT_TRUE(queue.closed());
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(kept.use_count(), 1);  // the dropped work is gone, not kept
    EXPECT_FALSE(queue.post([&] { ++ran; }));
    queue.run_pending();
    EXPECT_EQ(ran, 0);
}

TEST(UiQueue, WorkFromManyThreadsRunsOnceEach) {
    std::atomic<int> wakes{0};
    UiQueue queue([&] {
        ++wakes;
        return true;
    });
    std::atomic<int> ran{0};
    // Four threads post 250 items each, 1000 in total, while this thread is already running them.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) ASSERT_TRUE(queue.post([&] { ++ran; }));
        });
    while (ran < 1000) queue.run_pending();
    // Joined before the last pass, so an item left over or run twice would show there as a count
    // above 1000.
    for (auto& t : threads) t.join();
    queue.run_pending();
    EXPECT_EQ(ran, 1000);
}

}  // namespace
}  // namespace tintavo::platform::webview
