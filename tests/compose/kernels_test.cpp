// Each fast kernel against the OpenCV call it stands for.
#include "compose/pixel_kernels.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "compose/reference.hpp"
#include "compose/scenes.hpp"

namespace tintavo::compose {
namespace {

using detail::Box;

// The upper bound of a uniform fill is exclusive, so 256 gives bytes 0 to 255. The caller owns the
// generator and seeds it with a constant, so a test draws the same pictures on each run and a
// failure can be repeated. An extra draw placed before this call changes the pictures that follow.
cv::Mat random_picture(cv::RNG& rng, int w, int h, int cn) {
    cv::Mat m(h, w, CV_8UC(cn));
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(GaussianBlur8, MatchesOpenCvBitForBitOnWholePicturesOfAnySize) {
    cv::RNG rng(11);
    for (double sigma : {0.75, 1.05}) {
        detail::GaussianBlur8 blur(sigma);
        for (int i = 0; i < 60; ++i) {
            // The first three rounds pin pictures of 1x1, 2x1 and 3x1, where the blur reads mostly
            // past the edge. Later rounds draw widths of 1 to 47 and heights of 1 to 39, so both
            // vector-sized runs and leftovers of a row come up. Odd rounds use three channels and
            // even ones four.
            const int w = i < 3 ? i + 1 : rng.uniform(1, 48);
            const int h = i < 3 ? 1 : rng.uniform(1, 40);
            const int cn = i % 2 ? 3 : 4;
            const cv::Mat src = random_picture(rng, w, h, cn);
            cv::Mat expected;
            // A kernel size of {0, 0} makes OpenCV derive the size from sigma, so the kernel under
            // test has to arrive at equivalent weights by itself from the same sigma.
            cv::GaussianBlur(src, expected, {0, 0}, sigma);
            // Allocated without a fill value, so the blur has to write the whole box; nothing here
            // may be taken as zero.
            cv::Mat got(src.size(), src.type());
            blur.apply(src, got, Box::whole(src));
            ASSERT_EQ(cv::norm(expected, got, cv::NORM_INF), 0)
                << "sigma " << sigma << " " << w << "x" << h << "x" << cn;
        }
    }
}

TEST(GaussianBlur8, WritesOnlyInsideTheBoxWhatTheWholeBlurHasThere) {
    cv::RNG rng(12);
    detail::GaussianBlur8 blur(0.75);
    const cv::Mat src = random_picture(rng, 90, 50, 4);
    cv::Mat expected;
    cv::GaussianBlur(src, expected, {0, 0}, 0.75);
    // Boxes are half open, x0, y0, x1, y1. On the 90x50 picture these are the top left corner, the
    // bottom right corner (85 to 90, 44 to 50), a single row of 51 columns and a single column
    // over the full height.
    const Box boxes[] = {{0, 0, 5, 7}, {85, 44, 90, 50}, {10, 20, 61, 21}, {40, 0, 41, 50}};
    for (const Box& box : boxes) {
        cv::Mat got(src.size(), src.type(), cv::Scalar::all(7));
        blur.apply(src, got, box);
        const cv::Rect inside(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        EXPECT_EQ(cv::norm(expected(inside), got(inside), cv::NORM_INF), 0);
        // Painting the inside of a copy back to 7 leaves a picture of nothing but 7s if the blur
        // kept to its box. The reshape to one channel is needed because countNonZero takes
        // single-channel input.
        cv::Mat untouched = got.clone();
        untouched(inside).setTo(cv::Scalar::all(7));
        EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 7), 0) << "wrote outside the box";
    }
}

TEST(GaussianBlur8, BlocksRowsAreTheWholeBlurOnTheirBlocksInAnyOrderAndEitherForm) {
    cv::RNG rng(14);
    // Widths of one word of blocks and of two, a last block cut short, pictures a few rows high.
    const cv::Size sizes[] = {{90, 41}, {555, 23}, {17, 3}, {40, 1}, {9, 2}};
    for (double sigma : {0.75, 1.05}) {
        detail::GaussianBlur8 blur(sigma);
        for (const cv::Size size : sizes) {
            for (int cn : {1, 4}) {
                const cv::Mat src = random_picture(rng, size.width, size.height, cn);
                cv::Mat expected;
                cv::GaussianBlur(src, expected, {0, 0}, sigma);
                // wanted holds the blocks whose blurred pixels are asked for, and passes the
                // blocks of source rows that those pixels depend on. Both need a reset to the
                // picture's size before a block is turned on or gathered.
                detail::RowBlocks wanted, passes;
                wanted.reset(src.rows, src.cols);
                passes.reset(src.rows, src.cols);
                // Division rounded up, so a partial block at the right edge counts. With 8 columns
                // to a block, 555 columns give (555 + 7) / 8 = 70 blocks, the last one 3 columns
                // wide.
                const int blocks =
                    (src.cols + detail::RowBlocks::BLOCK - 1) / detail::RowBlocks::BLOCK;
                // Rows with no block, rows with every block and rows in between, so that
                // neighbours share some blocks, all or none.
                for (int y = 0; y < src.rows; ++y) {
                    // Kind 0 leaves the row empty, kind 1 turns on the full row, and kinds 2 and 3
                    // give each block a chance of one in three. The generator is drawn from per
                    // block only for the last two kinds, because the condition short-circuits.
                    const int kind = rng.uniform(0, 4);
                    for (int b = 0; b < blocks; ++b)
                        if (kind == 1 || (kind >= 2 && rng.uniform(0, 3) == 0))
                            wanted.turn_on(y, b);
                }
                // A blurred row y reads source rows y - radius to y + radius, so row y of passes
                // must hold the union of the wanted blocks over that range. With a narrower range,
                // a wanted block could depend on a row that was not announced to start_blocks.
                passes.gather_rows(wanted, -blur.radius(), blur.radius());
                const std::size_t width = static_cast<std::size_t>(src.cols) * cn;
                // Checks row y: the blur on its wanted blocks, and (when written into a picture
                // of 7s) nothing else changed.
                const auto check = [&](int y, const std::uint8_t* row, bool untouched,
                                       const char* order) {
                    // Starting from a copy of the row itself makes columns outside the wanted
                    // spans compare equal to themselves. That suits the internal form, whose bytes
                    // outside the spans carry no promise. When untouched is set, the 7s replace
                    // the copy, and a byte changed outside the spans then shows up.
                    std::vector<std::uint8_t> want(row, row + width);
                    const std::uint8_t* whole = expected.ptr<std::uint8_t>(y);
                    if (untouched) std::fill(want.begin(), want.end(), 7);
                    // Spans come as half-open column ranges, so they are multiplied by cn to
                    // become byte offsets. A margin of 0 keeps them at exactly the wanted blocks.
                    wanted.for_each_span(y, 0, [&](int x0, int x1) {
                        std::copy(whole + x0 * cn, whole + x1 * cn, want.begin() + x0 * cn);
                    });
                    // ASSERT_EQ returns from the function it stands in, so it needs a lambda
                    // returning void, and a mismatch leaves this check but not the loops around
                    // it.
                    ASSERT_EQ(std::vector<std::uint8_t>(row, row + width), want)
                        << "sigma " << sigma << " " << src.cols << "x" << src.rows << "x" << cn
                        << " row " << y << " " << order;
                };
                cv::Mat got(src.size(), src.type(), cv::Scalar::all(7));
                blur.start_blocks(src, wanted, passes);
                for (int y = 0; y < src.rows; ++y)  // as motion_frame asks: wanted rows in order
                    if (wanted.any(y)) {
                        blur.blocks_row(y, got.ptr<std::uint8_t>(y));
                        check(y, got.ptr<std::uint8_t>(y), true, "in order");
                    }
                // start_blocks is called afresh before each sequence of requests, so that rows
                // kept from the sequence before cannot answer for this one.
                blur.start_blocks(src, wanted, passes);
                // This form returns a pointer to a row instead of filling one. Rows without wanted
                // blocks are asked for as well: the pointer must still be readable over the full
                // width, though there are no blurred bytes to compare.
                for (int y = 0; y < src.rows; ++y)
                    check(y, blur.blocks_row(y), false, "internal, every row");
                // Out of order, again, skipping one of a pair, and pairs begun in one form and
                // ended in the other.
                const int h = src.rows;
                // Each entry is a row and whether it is written into a caller's row (true) or
                // returned as a pointer (false). Rows repeat in both forms, and neighbours such as
                // 2 and 3 are asked in descending order, so a result held for a pair must be
                // matched to its row before reuse.
                const std::pair<int, bool> asked[] = {{h - 1, true},  {h / 2, false}, {h / 2, true},
                                                      {0, false},     {1, true},      {h - 2, true},
                                                      {h - 1, false}, {1, true},      {3, false},
                                                      {2, true},      {3, false}};
                blur.start_blocks(src, wanted, passes);
                for (const auto& [y, into_row] : asked) {
                    // Small pictures lack some of the rows listed. At a height of 1, h - 2 is -1
                    // and rows 1, 2 and 3 do not exist, which leaves row 0 asked five times.
                    if (y < 0 || y >= h) continue;
                    if (into_row) {
                        // A fresh row of 7s for each request, since reusing one would leave
                        // earlier blurred bytes outside the current spans and fail the untouched
                        // check.
                        cv::Mat row(1, src.cols, src.type(), cv::Scalar::all(7));
                        blur.blocks_row(y, row.ptr<std::uint8_t>());
                        check(y, row.ptr<std::uint8_t>(), true, "out of order, into a row");
                    } else {
                        check(y, blur.blocks_row(y), false, "out of order, internal");
                    }
                }
            }
        }
    }
}

TEST(ColorBlur8, IsOpenCvsBlurOfTheColorChannelsOnPicturesOfAnySize) {
    cv::RNG rng(13);
    for (double sigma : {0.75, 1.05}) {
        detail::ColorBlur8 blur(sigma);
        for (int i = 0; i < 60; ++i) {
            const int w = i < 4 ? i + 1 : rng.uniform(1, 48);
            // The remainder binds before the addition, so the first four pictures are 1x1, 2x2,
            // 3x1 and 4x2. They cover widths and heights below the reach of the kernel.
            const int h = i < 4 ? 1 + i % 2 : rng.uniform(1, 40);
            const cv::Mat src = random_picture(rng, w, h, 4);
            cv::Mat bgr, expected;
            // Alpha is dropped before the reference blur, so the expected colours do not depend on
            // it. The kernel takes the four-channel picture directly and hands back rows of three
            // bytes a pixel.
            cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);
            cv::GaussianBlur(bgr, expected, {0, 0}, sigma);
            blur.start(src);
            for (int y = 0; y < h; ++y) {
                // The Mat is a header over the returned row and copies nothing, so the comparison
                // must come before the next call to row(), which may reuse the memory. The
                // const_cast is there because the Mat constructor takes a mutable pointer; the row
                // is only read.
                const cv::Mat row(1, w, CV_8UC3, const_cast<std::uint8_t*>(blur.row(y)));
                ASSERT_EQ(cv::norm(expected.row(y), row, cv::NORM_INF), 0)
                    << "sigma " << sigma << " " << w << "x" << h << " row " << y;
            }
            // Rows asked out of order, or again, are still their own.
            for (int y : {h - 1, h / 2, h / 2, 0, h - 2, h - 1}) {
                if (y < 0) continue;
                const cv::Mat row(1, w, CV_8UC3, const_cast<std::uint8_t*>(blur.row(y)));
                ASSERT_EQ(cv::norm(expected.row(y), row, cv::NORM_INF), 0)
                    << "sigma " << sigma << " " << w << "x" << h << " again row " << y;
            }
        }
    }
}

TEST(Bilinear, MatchesOpenCvResizeForEveryMonitorSizeOfTheTrail) {
    struct Size2 {
        cv::Size small, full;
    };
    // The scale is not a whole number in several pairs: 533 to 1601 is about 3.004 where 300 to
    // 900 is exactly 3, so the two axes need their own weights. The last two pairs are so small
    // that edge clamping touches much of the result.
    const Size2 sizes[] = {{{800, 450}, {1600, 900}},
                           {{800, 600}, {1600, 1200}},
                           {{533, 300}, {1601, 900}},
                           {{640, 360}, {1920, 1080}},
                           {{853, 480}, {2560, 1440}},
                           {{1280, 720}, {3840, 2160}},
                           {{1146, 480}, {3440, 1440}},
                           {{1706, 480}, {5120, 1440}},
                           {{1, 1}, {3, 2}},
                           {{3, 2}, {7, 5}}};
    cv::RNG rng(13);
    // One object serves the whole list, so what it keeps between calls must follow the sizes, also
    // when they drop from 5120x1440 to 3x2.
    detail::Bilinear bilinear;
    for (const Size2& s : sizes) {
        const cv::Mat src = random_picture(rng, s.small.width, s.small.height, 4);
        cv::Mat expected;
        cv::resize(src, expected, s.full, 0, 0, cv::INTER_LINEAR);
        cv::Mat got(s.full, CV_8UC4, cv::Scalar::all(1));
        bilinear.apply(src, got);
        ASSERT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << s.small << " -> " << s.full;
    }
}

TEST(Bilinear, SparsePicturesGiveTheSameBytesWithZerosWrittenEverywhereElse) {
    cv::RNG rng(14);
    detail::Bilinear bilinear;
    for (const cv::Size small : {cv::Size(640, 360), cv::Size(533, 300)}) {
        const cv::Size full =
            small == cv::Size(640, 360) ? cv::Size(1920, 1080) : cv::Size(1601, 900);
        for (int round = 0; round < 3; ++round) {
            cv::Mat src = cv::Mat::zeros(small, CV_8UC4);
            // Rounds use four, five and six patches. The offsets are drawn up to and including
            // small.width - w and small.height - h, so a patch always fits, and taking the region
            // of src cannot throw.
            for (int blob = 0; blob < 4 + round; ++blob) {
                const int w = rng.uniform(1, 40), h = rng.uniform(1, 30);
                const cv::Rect r(rng.uniform(0, small.width - w + 1),
                                 rng.uniform(0, small.height - h + 1), w, h);
                cv::Mat patch = random_picture(rng, w, h, 4);
                patch.copyTo(src(r));
            }
            if (round == 2) src.row(0).colRange(0, 3).setTo(cv::Scalar(9, 9, 9, 9));  // an edge
            cv::Mat expected;
            cv::resize(src, expected, full, 0, 0, cv::INTER_LINEAR);
            // The destination starts dirty because most of the expected picture is zero. A kernel
            // that skips empty stretches without clearing them leaves 0xAB behind and fails.
            cv::Mat got(full, CV_8UC4, cv::Scalar::all(0xAB));
            bilinear.apply(src, got);
            ASSERT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << small << " round " << round;
        }
    }
}

TEST(Bilinear, IsolatedPixelsAtChunkEdgesAndEmptyRowsBetween) {
    detail::Bilinear bilinear;
    for (const cv::Size small : {cv::Size(640, 360), cv::Size(533, 300), cv::Size(40, 6)}) {
        // For 533 the width is 1601 and not 1599, which keeps the uneven scale in play; the other
        // two sizes grow by exactly three.
        const cv::Size full(small.width == 533 ? 1601 : small.width * 3, small.height * 3);
        cv::Mat src = cv::Mat::zeros(small, CV_8UC4);
        // Pixels sit on even rows only, so empty source rows alternate with filled ones and an
        // output row can blend the two. The columns straddle multiples of 16 (15 and 16, 31 and
        // 32) and lie close to the right edge. At a width of 40, columns 47 and 80 fall outside
        // and are dropped by the check.
        for (int y = 0; y < small.height; y += 2)
            for (const int x :
                 {0, 15, 16, 31, 32, 47, 80, small.width - 17, small.width - 16, small.width - 1})
                if (x >= 0 && x < small.width) src.at<cv::Vec4b>(y, x) = {200, 100, 50, 255};
        cv::Mat expected;
        cv::resize(src, expected, full, 0, 0, cv::INTER_LINEAR);
        cv::Mat got(full, CV_8UC4, cv::Scalar::all(0x5A));
        bilinear.apply(src, got);
        ASSERT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << small;
        // The same buffers again with other content: nothing of the last picture may remain.
        cv::Mat other = cv::Mat::zeros(small, CV_8UC4);
        // Row 1 was empty in the first picture, and the rows that held pixels are now zero. Since
        // got still holds the first result, the second call has to clear old output as well as
        // draw the new pixel.
        other.at<cv::Vec4b>(1, 20) = {1, 2, 3, 4};
        cv::resize(other, expected, full, 0, 0, cv::INTER_LINEAR);
        bilinear.apply(other, got);
        ASSERT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << small << " second picture";
    }
}

TEST(Bilinear, ChunksFlaggedWithoutPixelsChangeNothing) {
    // A source may flag more chunks than hold pixels: whole runs of zeros, runs whose pixels
    // sit anywhere inside them, and runs that end at the row's end.
    struct Flagged final : detail::RowSource {
        Flagged(const cv::Mat& s, int n) : src(s), every(n) {}
        // Writes one flag per chunk and returns the pixels of row y. A chunk holding a nonzero
        // byte must be flagged, as its pixels could otherwise be skipped. Further chunks are
        // flagged by (c + y) % every, a pattern that shifts by one chunk from row to row; with
        // every at 1, the full row is flagged.
        const std::uint8_t* row(int y, std::uint8_t* flags) override {
            const std::uint8_t* p = src.ptr<std::uint8_t>(y);
            const int chunks = (src.cols + detail::CHUNK - 1) / detail::CHUNK;
            for (int c = 0; c < chunks; ++c) {
                bool any = (c + y) % every == 0;
                for (int x = c * detail::CHUNK; x < std::min(src.cols, (c + 1) * detail::CHUNK);
                     ++x)
                    any = any || p[x * 4] || p[x * 4 + 1] || p[x * 4 + 2] || p[x * 4 + 3];
                // The flag value runs from 1 to 200 and never wraps to 0, so a reader has to test
                // for nonzero and cannot rely on one fixed value.
                flags[c] = any ? static_cast<std::uint8_t>(1 + c % 200) : 0;
            }
            return p;
        }
        // Held by reference, so the picture must outlive the source; row() also returns pointers
        // straight into it.
        const cv::Mat& src;
        int every;
    };
    cv::RNG rng(17);
    detail::Bilinear bilinear;
    for (const cv::Size small : {cv::Size(640, 360), cv::Size(533, 300), cv::Size(43, 7)}) {
        const cv::Size full(small.width == 533 ? 1601 : small.width * 3, small.height * 3);
        cv::Mat src = cv::Mat::zeros(small, CV_8UC4);
        for (int y = 0; y < small.height; ++y)
            for (int k = 0; k < 6; ++k) {
                // The first two pixels of a row are fixed at the last column and nine columns
                // before it, for example 42 and 33 at a width of 43. The rest fall anywhere and
                // may coincide.
                const int x = k < 2 ? small.width - 1 - k * 9 : rng.uniform(0, small.width);
                // Colour stays zero and alpha is 1 to 255, so a test for emptiness that looks at
                // colour alone would lose these pixels.
                src.at<cv::Vec4b>(y, x) = {0, 0, 0, static_cast<std::uint8_t>(rng.uniform(1, 256))};
            }
        cv::Mat expected;
        cv::resize(src, expected, full, 0, 0, cv::INTER_LINEAR);
        for (const int every : {1, 3, 7}) {
            cv::Mat got(full, CV_8UC4, cv::Scalar::all(0x3C));
            Flagged source(src, every);
            bilinear.apply(source, small, got);
            ASSERT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << small << " every " << every;
        }
    }
}

TEST(Correlation, IsTheExactlyRoundedCorrelationAndOpenCvsAwayFromTies) {
    cv::RNG rng(15);
    const cv::Mat src = random_picture(rng, 70, 45, 4);
    const int motions[][2] = {{13, 0}, {0, -13}, {26, 13}, {-39, 26}, {5, 5}, {-3, -2}, {100, 1}};
    detail::Correlation correlation;
    for (const auto& m : motions) {
        for (double reach : {0.264, 0.36}) {
            cv::Mat storage, kernel;
            // smear_kernel fills kernel from the motion and the reach. The kernel must be set
            // before apply, and the same one goes to the reference and to OpenCV, so the three
            // results differ in arithmetic alone.
            const int length = detail::smear_kernel(m[0], m[1], reach, storage, kernel);
            correlation.set_kernel(kernel);
            cv::Mat got(src.size(), src.type());
            correlation.apply(src, got, Box::whole(src));
            ASSERT_EQ(cv::norm(reference::correlate(src, kernel), got, cv::NORM_INF), 0)
                << "length " << length;
            // OpenCV sums in floats (or through a Fourier transform for kernels from 13 x 13), so
            // it may round the other way only where the exact value sits next to a tie.
            cv::Mat opencv;
            cv::filter2D(src, opencv, -1, kernel, {-1, -1}, 0, cv::BORDER_REPLICATE);
            const cv::Mat near_tie = reference::tie_distance(src, kernel) < 5;  // within 0.005
            // Comparing two four-channel pictures gives a mask with 255 in each channel that
            // differs. The reshape below shares its memory, so clearing the places near a tie
            // leaves the differences that rounding cannot explain. Both masks are reshaped to one
            // channel so that each channel is excused on its own.
            const cv::Mat unequal = opencv != got;
            cv::Mat differs = unequal.reshape(1);
            differs.setTo(0, near_tie.reshape(1));
            EXPECT_EQ(cv::countNonZero(differs), 0) << "length " << length;
            // Near a tie the two may disagree, but only by one step: an exact value close to 100.5
            // may come out as 100 or 101.
            EXPECT_LE(cv::norm(opencv, got, cv::NORM_INF), 1);
        }
    }
}

TEST(Correlation, ABoxReplicatesTheEdgesOfTheWholePicture) {
    cv::RNG rng(16);
    const cv::Mat src = random_picture(rng, 40, 30, 4);
    cv::Mat storage, kernel;
    detail::smear_kernel(-20, 15, 0.36, storage, kernel);
    detail::Correlation correlation;
    correlation.set_kernel(kernel);
    const cv::Mat expected = reference::correlate(src, kernel);
    // Two boxes touch opposite corners and one lies inside. Where a box side is not a picture
    // side, the kernel must read the real pixels beyond it; replicating the edge of the box would
    // change the sums there.
    for (const Box box : {Box{0, 0, 6, 4}, Box{33, 25, 40, 30}, Box{12, 3, 20, 29}}) {
        cv::Mat got = cv::Mat::zeros(src.size(), src.type());
        correlation.apply(src, got, box);
        const cv::Rect r(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        EXPECT_EQ(cv::norm(expected(r), got(r), cv::NORM_INF), 0);
    }
}

TEST(Correlation, BlocksWriteTheWholeCorrelationOnTheirWidenedSpansAlone) {
    cv::RNG rng(19);
    constexpr int B = detail::RowBlocks::BLOCK;
    struct Case {
        int w, h, cn, dx, dy;
    };
    // Lines left, right, up and down and across; a picture narrower than the line, so every
    // column reads a replicated edge; a width that ends inside a block.
    const Case cases[] = {{150, 9, 4, 20, 0},  {150, 9, 1, -20, 0}, {97, 12, 1, 0, 15},
                          {97, 12, 4, -9, -9}, {5, 6, 4, 40, 0},    {70, 5, 1, 13, -26}};
    for (const Case& c : cases) {
        const cv::Mat src = random_picture(rng, c.w, c.h, c.cn);
        cv::Mat storage, kernel;
        detail::smear_kernel(c.dx, c.dy, 0.36, storage, kernel);
        detail::Correlation correlation;
        correlation.set_kernel(kernel);
        const cv::Mat expected = reference::correlate(src, kernel);
        detail::RowBlocks blocks;
        blocks.reset(c.h, c.w);
        // Index of the last block, which may be partial: a width of 97 gives 96 / 8 = 12, a block
        // of one column, and a width of 5 gives block 0 alone.
        const int last = (c.w - 1) / B;
        for (int y = 0; y < c.h; ++y) {
            if (y % 4 == 3) continue;  // rows without blocks stay untouched
            // Both edges, runs that the margin joins and runs it keeps apart.
            for (const int b : {0, 3, 4, 6, 10, last})
                if (b <= last && (y % 2 == 0 || b != 0)) blocks.turn_on(y, b);
        }
        for (const int margin : {0, 4}) {
            // Both pictures start from 0xEE, and want receives the correlation on the widened
            // spans alone. Comparing the full pictures therefore checks the values inside the
            // spans and the absence of writes outside them at once.
            cv::Mat got(src.size(), src.type(), cv::Scalar::all(0xEE));
            correlation.apply_blocks(src, got, blocks, margin);
            cv::Mat want(src.size(), src.type(), cv::Scalar::all(0xEE));
            for (int y = 0; y < c.h; ++y)
                blocks.for_each_span(y, margin, [&](int x0, int x1) {
                    expected.row(y).colRange(x0, x1).copyTo(want.row(y).colRange(x0, x1));
                });
            ASSERT_EQ(cv::norm(want, got, cv::NORM_INF), 0)
                << c.w << "x" << c.h << "x" << c.cn << " motion " << c.dx << "," << c.dy
                << " margin " << margin;
        }
    }
}

TEST(PixelKernels, DilateMatchesOpenCv) {
    cv::RNG rng(17);
    std::vector<std::uint8_t> rows;
    // The first size is smaller than the 5x5 window, so neighbours outside the picture must not
    // add to the maximum. The scratch buffer rows is shared over the sizes, so its earlier content
    // and length must not matter.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 7), cv::Size(64, 33)}) {
        cv::Mat src(size, CV_8UC1);
        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
        cv::Mat expected, got(size, CV_8UC1);
        cv::dilate(src, expected, cv::Mat::ones(5, 5, CV_8U));
        detail::dilate_5x5(src, got, rows);
        EXPECT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << size;
    }
}

TEST(PixelKernels, ArrivedChangeMatchesTheOpenCvSteps) {
    cv::RNG rng(23);
    std::vector<std::uint8_t> rows;
    // The move of -70 columns exceeds the widest picture (64) and the one of 40 rows exceeds the
    // tallest (33). Nothing overlaps then, so the kept change is zero and the arrived change
    // equals the level.
    const int moves[][2] = {{0, 0}, {5, -3}, {-2, 4}, {-70, 1}, {1, 40}};
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 7), cv::Size(64, 33)}) {
        // Saturated runs, as change levels have, so that the kept change is not all small.
        cv::Mat level(size, CV_8UC1);
        // The upper bound lies above a byte's range, so draws past 255 saturate. With the next
        // line, values of 201 to 399 end as 255, which is close to half of the pixels.
        rng.fill(level, cv::RNG::UNIFORM, 0, 400);
        level.setTo(255, level > 200);
        for (const auto& m : moves) {
            cv::Mat moved = cv::Mat::zeros(size, CV_8UC1);
            // The pixel at (x, y) of moved is the level at (x + m[0], y + m[1]), or zero where
            // that lies outside. For the move (5, -3) on 64x33, the region starts at column 5, row
            // 0 and lands at column 0, row 3.
            const cv::Rect inside = cv::Rect(m[0], m[1], size.width, size.height) &
                                    cv::Rect(0, 0, size.width, size.height);
            if (!inside.empty()) level(inside).copyTo(moved(inside - cv::Point(m[0], m[1])));
            cv::Mat expected_kept, old, expected_arrived;
            // What is present both here and at the moved place is kept. It is then spread by two
            // pixels each way and subtracted from the level, saturating at zero: a level of 255
            // over a spread of 90 leaves 165, and a level of 40 leaves 0.
            cv::min(level, moved, expected_kept);
            cv::dilate(expected_kept, old, cv::Mat::ones(5, 5, CV_8U));
            cv::subtract(level, old, expected_arrived);
            cv::Mat kept(size, CV_8UC1, cv::Scalar(7)), arrived(size, CV_8UC1, cv::Scalar(7));
            const detail::ArrivedChange most =
                detail::arrived_change(level, m[0], m[1], kept, arrived, rows);
            EXPECT_EQ(cv::norm(expected_kept, kept, cv::NORM_INF), 0) << size << m[0] << m[1];
            EXPECT_EQ(cv::norm(expected_arrived, arrived, cv::NORM_INF), 0) << size << m[0] << m[1];
            double kept_max = 0, arrived_max = 0;
            cv::minMaxLoc(expected_kept, nullptr, &kept_max);
            cv::minMaxLoc(expected_arrived, nullptr, &arrived_max);
            EXPECT_EQ(most.kept, kept_max);
            EXPECT_EQ(most.arrived, arrived_max);
        }
    }
}

// From two frames in one pass: the same maps as the change, its level and arrived_change made
// one after the other, and the blocks of the arrived change marked.
TEST(PixelKernels, ArrivedChangeOfTwoFramesIsTheStepsOneAfterTheOther) {
    cv::RNG rng(29);
    std::vector<std::uint8_t> rows;
    const int moves[][2] = {{0, 0}, {5, -3}, {-2, 4}, {-70, 1}, {1, 40}, {3, -40}};
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(13, 7), cv::Size(70, 33)}) {
        const cv::Mat older = random_picture(rng, size.width, size.height, 4);
        cv::Mat newest = older.clone();
        // Changes of every size, in patches, so that some blocks stay clear.
        for (int i = 0; i < 6; ++i) {
            const cv::Rect patch(rng.uniform(0, size.width), rng.uniform(0, size.height),
                                 rng.uniform(1, 12), rng.uniform(1, 9));
            // A patch starts inside the picture but may run over its right or bottom edge, so it
            // is clipped; at least one pixel remains.
            const cv::Rect inside = patch & cv::Rect(0, 0, size.width, size.height);
            // Only blue, green and alpha are raised, saturating at 255. The alpha step of 9 must
            // not show in the change, which is taken over the first three channels.
            newest(inside) += cv::Scalar(rng.uniform(0, 60), rng.uniform(0, 60), 0, 9);
        }
        for (const auto& m : moves) {
            cv::Mat delta(size, CV_8UC1), level(size, CV_8UC1);
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    const cv::Vec4b a = older.at<cv::Vec4b>(y, x), b = newest.at<cv::Vec4b>(y, x);
                    int most = 0;
                    // The change is the largest difference of the three colour channels, not their
                    // sum: 12 in blue and 30 in green give 30.
                    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(a[c] - b[c]));
                    delta.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(most);
                    level.at<std::uint8_t>(y, x) =
                        detail::change_level(static_cast<std::uint8_t>(most));
                }
            }
            cv::Mat kept(size, CV_8UC1), arrived(size, CV_8UC1);
            const detail::ArrivedChange expected =
                detail::arrived_change(level, m[0], m[1], kept, arrived, rows);
            detail::RowBlocks expected_blocks;
            expected_blocks.reset(size.height, size.width);
            expected_blocks.mark_nonzero(arrived);

            // With every map given, and with the change and kept left to the row buffer.
            for (const bool all_maps : {true, false}) {
                cv::Mat got_delta(size, CV_8UC1, cv::Scalar(7)),
                    got_level(size, CV_8UC1, cv::Scalar(7));
                cv::Mat got_kept(size, CV_8UC1, cv::Scalar(7)),
                    got_arrived(size, CV_8UC1, cv::Scalar(7));
                detail::RowBlocks blocks;
                blocks.reset(size.height, size.width);
                // The first word of each row starts with its 64 bits on, even past the picture's
                // width. The call must therefore overwrite the marks and not merely add to them,
                // and the comparison of full words below would catch a leftover bit.
                for (int y = 0; y < size.height; ++y) blocks.row(y)[0] = ~std::uint64_t{0};
                const detail::ArrivedChange got = detail::arrived_change(
                    older, newest, m[0], m[1],
                    {all_maps ? &got_delta : nullptr, got_level, all_maps ? &got_kept : nullptr,
                     got_arrived},
                    blocks, rows);
                if (all_maps) {
                    EXPECT_EQ(cv::norm(delta, got_delta, cv::NORM_INF), 0)
                        << size << m[0] << m[1];
                    EXPECT_EQ(cv::norm(kept, got_kept, cv::NORM_INF), 0) << size << m[0] << m[1];
                } else {
                    EXPECT_EQ(cv::countNonZero(got_delta != 7) + cv::countNonZero(got_kept != 7),
                              0);
                }
                EXPECT_EQ(cv::norm(level, got_level, cv::NORM_INF), 0) << size << m[0] << m[1];
                EXPECT_EQ(cv::norm(arrived, got_arrived, cv::NORM_INF), 0)
                    << size << m[0] << m[1] << all_maps;
                EXPECT_EQ(got.kept, expected.kept);
                EXPECT_EQ(got.arrived, expected.arrived);
                for (int y = 0; y < size.height; ++y)
                    for (int i = 0; i < blocks.words(); ++i)
                        EXPECT_EQ(blocks.row(y)[i], expected_blocks.row(y)[i])
                            << size << " row " << y << all_maps;
            }
        }
    }
}

TEST(PixelKernels, PremultiplyMatchesOpenCvsScaledMultiplyForEveryPair) {
    cv::Mat c(256, 256, CV_8UC1), a(256, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) {
            c.at<std::uint8_t>(i, j) = static_cast<std::uint8_t>(i);
            a.at<std::uint8_t>(i, j) = static_cast<std::uint8_t>(j);
        }
    cv::Mat expected;
    // The scale makes this c * a / 255 rounded to the nearest, so 200 and 100 give 78.43 and then
    // 78. A tie cannot occur, since 2 * c * a is even and an odd multiple of 255 is odd.
    cv::multiply(c, a, expected, 1.0 / 255.0);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ(detail::premultiplied(i, j), expected.at<std::uint8_t>(i, j))
                << i << " " << j;
}

TEST(PixelKernels, ColorTransformIsTheExactFormulaAndOpenCvsAwayFromTies) {
    const FilterSet filters = {.brightness = -0.1, .contrast = 1.4, .saturation = 1.3, .hue = 50.0};
    const ColorMatrix m = build_matrix(filters);
    cv::RNG rng(18);
    cv::Mat picture = random_picture(rng, 64, 64, 4);
    cv::Mat expected = picture.clone();
    reference::match_filter(expected, &m);
    cv::Mat got = picture.clone();
    const detail::ColorTransform transform(m);
    for (int y = 0; y < got.rows; ++y)
        for (int x = 0; x < got.cols; ++x) transform.apply(got.ptr<std::uint8_t>(y) + x * 4);
    EXPECT_EQ(cv::norm(expected, got, cv::NORM_INF), 0);

    // OpenCV's float transform over all four channels, alpha passed through.
    float t[4][5] = {};
    // The matrix m is indexed by input and then output, with red first, while the pixels are
    // stored blue first; the 2 - i and the falling first index turn both round. Row 4 of m holds
    // the offsets, scaled by 255 to byte units. Column 3 of t stays zero, so alpha does not leak
    // into the colours.
    for (int i = 0; i < 3; ++i) {
        t[i][0] = static_cast<float>(m[2][2 - i]);
        t[i][1] = static_cast<float>(m[1][2 - i]);
        t[i][2] = static_cast<float>(m[0][2 - i]);
        t[i][4] = static_cast<float>(255 * m[4][2 - i]);
    }
    t[3][3] = 1;
    cv::Mat opencv;
    cv::transform(picture, opencv, cv::Mat(4, 5, CV_32F, t));
    EXPECT_LE(cv::norm(opencv, got, cv::NORM_INF), 1);
}

TEST(PhaseCorrelation, MatchesTheFlowOfOpenCvsDft) {
    const cv::Mat canvas = scenes::canvas(900, 500);
    detail::PhaseCorrelation correlation;
    const int moves[][2] = {{0, 0}, {26, 0}, {-13, 13}, {39, -26}, {4, 3}};
    for (const cv::Size size : {cv::Size(640, 360), cv::Size(200, 120), cv::Size(47, 20)}) {
        for (const auto& m : moves) {
            const cv::Mat a = scenes::view(canvas, 100, 60, size.width, size.height);
            // Moving the view's origin back by the move shifts the content forward by it: a canvas
            // point seen at x in a appears at x + m[0] in b. At 47x20, a move of 26 rows leaves no
            // overlap, which still works as a test because the result is compared with the
            // reference flow and not with the move.
            const cv::Mat b = scenes::view(canvas, 100 - m[0], 60 - m[1], size.width, size.height);
            EXPECT_EQ(correlation.measure(a, b), reference::flow(a, b))
                << size << " move " << m[0] << "," << m[1];
        }
    }
}

TEST(RowBlocks, MarkGatherAndWalkSpansAcrossWords) {
    // 70 blocks of 8 columns, two words a row; the last block is 3 columns wide.
    cv::Mat map = cv::Mat::zeros(6, 555, CV_8UC1);
    detail::RowBlocks blocks;
    blocks.reset(map.rows, map.cols);
    ASSERT_EQ(blocks.words(), 2);
    map.at<std::uint8_t>(2, 8 * 63 + 7) = 1;  // block 63, the last of the first word
    map.at<std::uint8_t>(2, 8 * 64) = 1;      // block 64, the first of the second
    map.at<std::uint8_t>(2, 554) = 1;         // block 69, partial
    map.at<std::uint8_t>(4, 3) = 1;           // block 0
    blocks.mark_nonzero(map);
    const auto spans = [](const detail::RowBlocks& b, int y, int margin) {
        std::vector<std::pair<int, int>> got;
        b.for_each_span(y, margin, [&](int x0, int x1) { got.emplace_back(x0, x1); });
        return got;
    };
    using Spans = std::vector<std::pair<int, int>>;
    EXPECT_EQ(spans(blocks, 2, 0), (Spans{{504, 520}, {552, 555}})) << "one run across words";
    // The run 504 to 520 widens to 489 to 535 and the last block to 537, clipped at 555, so two
    // columns still separate them. One more column of margin on each side makes them meet at 536.
    EXPECT_EQ(spans(blocks, 2, 15), (Spans{{489, 535}, {537, 555}}));
    EXPECT_EQ(spans(blocks, 2, 16), (Spans{{488, 555}})) << "widened runs that meet are one";
    EXPECT_EQ(spans(blocks, 4, 5), (Spans{{0, 13}})) << "clipped at the left edge";
    EXPECT_TRUE(spans(blocks, 3, 0).empty());
    EXPECT_TRUE(blocks.any(2) && !blocks.any(3));

    // Rows 1 .. 3 gather rows y - 1 .. y + 1; then each block takes its neighbours' bits.
    detail::RowBlocks rows, columns;
    rows.reset(map.rows, map.cols);
    columns.reset(map.rows, map.cols);
    rows.gather_rows(blocks, -1, 1);
    EXPECT_EQ(spans(rows, 1, 0), spans(blocks, 2, 0));
    // Row 3 takes in rows 2 to 4 and so shows the marks of both. Row 5 would reach row 6, which
    // does not exist, and gets row 4 alone.
    EXPECT_EQ(spans(rows, 3, 0), (Spans{{0, 8}, {504, 520}, {552, 555}}));
    EXPECT_EQ(spans(rows, 5, 0), (Spans{{0, 8}}));
    EXPECT_TRUE(spans(rows, 0, 0).empty());
    columns.gather_columns(blocks, -2, 1);  // block b on where b - 2 .. b + 1 is
    // Block 63 turns on 62 to 65 and block 64 turns on 63 to 66, together columns 496 to 536.
    // Block 69 would reach 71 but the picture ends with it, so the run stops at column 555.
    EXPECT_EQ(spans(columns, 2, 0), (Spans{{496, 536}, {544, 555}})) << "nothing past the width";
    EXPECT_EQ(spans(columns, 4, 0), (Spans{{0, 24}}));
    columns.gather_columns(blocks, 1, 3);  // only the blocks before a marked one
    // Offsets 1 to 3 leave out the marked block itself: 63 and 64 turn on 60 to 63, and 69 turns
    // on 66 to 68. Block 63 is on here only because 64 follows it.
    EXPECT_EQ(spans(columns, 2, 0), (Spans{{480, 512}, {528, 552}}));
}

}  // namespace
}  // namespace tintavo::compose
