// Pixel kernels behind the trail operations (internal to compose/). Each one gives what the
// OpenCV call named beside it gives for the whole picture, but over any rectangle of it, on the
// calling thread and without allocating once its buffers exist. The tests hold each kernel
// against that OpenCV call.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>

#include <bit>
#include <cstdint>
#include <vector>

#include "color_math/color_math.hpp"
#include "compose/row_kernels.hpp"

namespace tintavo::compose::detail {

// A half-open rectangle of pixels: columns [x0, x1), rows [y0, y1).
struct Box {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
    [[nodiscard]] static Box whole(const cv::Mat& image) { return {0, 0, image.cols, image.rows}; }
};

// Fills a picture with zeros (Mat::setTo allocates on every call).
void clear(cv::Mat& image);

// dilate with a 5 x 5 square of ones, centre anchor, one pass, OpenCV's default border.
void dilate_5x5(const cv::Mat& src, cv::Mat& dst, std::vector<std::uint8_t>& row);
// The change that arrived on this frame, from the change level of the frame:
// kept = min(level, level moved by (-dx, -dy), 0 where that uncovers),
// arrived = saturate(level - dilate_5x5(kept)), both in one pass over the maps. Returns the
// largest value of each. `rows` is the caller's buffer for the dilation's rows.
struct ArrivedChange {
    int kept;
    int arrived;
};
ArrivedChange arrived_change(const cv::Mat& level, int dx, int dy, cv::Mat& kept, cv::Mat& arrived,
                             std::vector<std::uint8_t>& rows);

class RowBlocks;
// The maps arrived_change works in and writes. The change and kept are read only near the row
// being made: without a picture for them (null), each row of them lives only in `rows`, which
// spares the memory traffic of two maps the caller never reads.
struct ChangeMaps {
    cv::Mat* delta;  // the change of two frames (their largest channel difference), or null
    cv::Mat& level;  // its level
    cv::Mat* kept;   // or null
    cv::Mat& arrived;
};
// The same from two BGRA frames (older, newest) of one size in one pass: the change, its level
// (change_level) and then kept and arrived, each row made while the rows it reads are at
// hand, with `blocks` (of this size) marked where the arrived change is non-zero
// (RowBlocks::mark_nonzero).
ArrivedChange arrived_change(const cv::Mat& older, const cv::Mat& newest, int dx, int dy,
                             ChangeMaps maps, RowBlocks& blocks, std::vector<std::uint8_t>& rows);

// The integer taps (summing to 256) of OpenCV's 8-bit GaussianBlur for this sigma, with the
// kernel size derived from sigma.
[[nodiscard]] std::vector<int> gaussian_taps(double sigma);

class RowBlocks;

// GaussianBlur(src, dst, {0, 0}, sigma) with the default border, for 1-, 3- or 4-channel 8-bit
// pictures, written only inside `box`. Reads src up to the kernel radius around the box.
class GaussianBlur8 {
  public:
    explicit GaussianBlur8(double sigma);
    // How far from a pixel its blur reads.
    [[nodiscard]] int radius() const { return static_cast<int>(taps_.size()) / 2; }
    void apply(const cv::Mat& src, cv::Mat& dst, Box box);
    // The same, handing each blurred row of the box (its width times the channels, in bytes)
    // to f(y, row) instead of writing a picture.
    template <typename F>
    void for_each_row(const cv::Mat& src, Box box, F&& f) {
        if (box.empty()) return;
        start(src, box.x0, box.x1);
        for (int y = box.y0; y < box.y1; ++y) f(y, row(y));
    }
    // The same a row at a time, as a caller asks for them: after start, row(y) is row y of the
    // blur over columns [x0, x1), valid until the next call. Rows asked for in order reuse the
    // horizontal passes of the rows before.
    void start(const cv::Mat& src, int x0, int x1);
    const std::uint8_t* row(int y);
    // The same over columns that differ from row to row: after start_blocks, blocks_row(y)
    // holds row y of the blur, at the picture's full width, over the blocks `wanted` turns on in
    // that row (what it holds elsewhere means nothing), valid until the next call. Each source
    // row's horizontal pass covers the blocks `passes` turns on in it, which must hold every
    // block wanted within the blur's vertical radius of it. Rows asked for in order reuse the
    // passes of the rows before, and the blocks two neighbouring rows both want come from one
    // vertical pass.
    void start_blocks(const cv::Mat& src, const RowBlocks& wanted, const RowBlocks& passes);
    const std::uint8_t* blocks_row(int y);
    // The same written into `out` (the picture's width times the channels), whose other columns
    // are left as they were.
    void blocks_row(int y, std::uint8_t* out);

  private:
    void setup(const cv::Mat& src);
    void horizontal(int row, std::int16_t* out);
    // The horizontal pass of source columns [x0, x1) of a row, column x0 at `out`.
    void horizontal_span(int row, int x0, int x1, std::int16_t* out);
    // The ring's horizontal sums of `count` rows from y - ry_ down, made over `passes` where not
    // yet held.
    void block_sums(int y, int count, const std::int16_t** sums);
    // The vertical pass of one row from its sums over the blocks `bits` turns on.
    void column_spans(const std::int16_t* const* sums, const std::uint64_t* bits,
                      std::uint8_t* out);
    // Row y over its wanted blocks into `out`, and, where row y + 1 wants them too, row y + 1
    // into next_ from the same pass.
    void blocks_rows(int y, std::uint8_t* out);
    // The rest of row next_y_ (the blocks row y - 1 did not want) into `out`.
    void finish_next(int y, std::uint8_t* out);

    std::vector<int> taps_;
    std::vector<std::int16_t> ring_;  // horizontal sums (minus 32768) of the rows around one
    std::vector<std::uint8_t> row_;   // one blurred row
    // The picture and columns of the current start, and what follows from them.
    const cv::Mat* src_ = nullptr;
    int x0_ = 0, x1_ = 0, cn_ = 0, rx_ = 0, ry_ = 0, slots_ = 0;
    const std::vector<int>* ty_ = nullptr;
    const RowBlocks* wanted_ = nullptr;
    const RowBlocks* passes_ = nullptr;
    int half_x_[16] = {};
    int held_[33] = {};
    // The blocks path's row after the one just made, over the blocks both rows want (both_);
    // alone_ is scratch for the blocks one row wants and the other does not.
    std::vector<std::uint8_t> next_;
    std::vector<std::uint64_t> both_;
    std::vector<std::uint64_t> alone_;
    int next_y_ = -1;  // which row next_ holds, if any
};

// GaussianBlur8 of the B, G and R channels of a BGRA picture alone, row by row over its whole
// width: what the edge overlay compares its pixels with, without blurring the alpha it never
// reads. Row y of the blur holds three bytes a pixel.
class ColorBlur8 {
  public:
    explicit ColorBlur8(double sigma);
    // After start (src CV_8UC4), row(y) is row y of the blur, valid until the next call; rows
    // asked for in order reuse the horizontal passes of the rows before, and come two at a time
    // from one vertical pass.
    void start(const cv::Mat& src);
    const std::uint8_t* row(int y);

  private:
    void horizontal(int row, std::int16_t* out);

    std::vector<int> taps_;
    std::vector<std::uint8_t> padded_;  // one source row in B, G, R, its reflection beside it
    std::vector<std::int16_t> ring_;    // horizontal sums (minus 32768) of the rows around two
    std::vector<std::uint8_t> row_;     // one blurred row
    const cv::Mat* src_ = nullptr;
    int rx_ = 0, ry_ = 0, slots_ = 0;
    const std::vector<int>* ty_ = nullptr;
    int half_x_[16] = {};
    int held_[32] = {};
    std::vector<std::uint8_t> next_;  // the blurred row after the one row_ holds
    int next_y_ = -1;                 // which row next_ holds, if any
};

// The edge overlay of `rgb` (B, G, R in its first three of 3 or 4 channels) into `out` (BGRA).
void edge_overlay(const cv::Mat& rgb, double amount, GaussianBlur8& blur, cv::Mat& out);
// The edge overlay's alpha cap and gain for an amount.
struct EdgeStrength {
    explicit EdgeStrength(double amount);
    int cap;
    int gain;
};
// One row of the edge overlay: `w` pixels of `s` (cn = 3 or 4 channels) and of its blur `soft`
// into `out` (BGRA).
void edge_row(const std::uint8_t* s, const std::uint8_t* soft, int w, int cn, EdgeStrength strength,
              std::uint8_t* out);

// filter2D(src, dst, -1, kernel, centre anchor, 0, BORDER_REPLICATE) of a 1- or 4-channel 8-bit
// picture, written only inside `box`. The correlation with the kernel's float weights is summed
// exactly and rounded half to even; OpenCV's own float sums can land on the other side of a
// rounding tie.
class Correlation {
  public:
    Correlation();
    void set_kernel(const cv::Mat& kernel);  // CV_32F, odd width and height
    void apply(const cv::Mat& src, cv::Mat& dst, Box box);
    // The same over the spans of the blocks `blocks` (of the picture's size) turns on in each
    // row, widened by `margin` as RowBlocks::for_each_span widens them; a row's spans go to the
    // row kernel in one call.
    void apply_blocks(const cv::Mat& src, cv::Mat& dst, const RowBlocks& blocks, int margin);
    // The offsets from a pixel its taps read, as a box (it holds the pixel itself, which the
    // clamped reads at an edge also stay beside).
    [[nodiscard]] Box taps_box() const { return {min_dx_, min_dy_, max_dx_ + 1, max_dy_ + 1}; }

  private:
    struct Tap {
        int dx;
        int dy;
        int group;
        int row = 0;  // its dy's place in tap_rows_
    };
    static constexpr int MAX_TAPS = 257;
    static constexpr int EDGE = 16;       // columns by an edge gathered at a time
    static constexpr int MOST_ROWS = 17;  // rows and columns of the largest smear kernel
    // Checks the pictures and notes the columns [inside0_, inside1_) whose every tap reads
    // inside them; false when there is nothing to do.
    bool start(const cv::Mat& src, const cv::Mat& dst);
    // Columns [x0, x1) of row y (`out`): those by an edge at once, the others noted in runs_.
    void add_span(const cv::Mat& src, std::uint8_t* out, int y, int x0, int x1);
    // Columns [from, to) of row y, whose taps read the replicated edge.
    void apply_edge(const cv::Mat& src, std::uint8_t* out, int y, int from, int to);
    // The runs noted for row y, in one call to the row kernel.
    void apply_runs(const cv::Mat& src, std::uint8_t* out, int y);

    std::vector<Tap> taps_;      // group 0's first; a single tap is group 0
    std::vector<int> tap_rows_;  // each dy the taps read once
    // Per row of tap_rows_, the pixels the taps of up to EDGE columns read there, side by side.
    std::vector<std::uint8_t> gathered_;
    std::vector<double> weights_;  // one per group of equal weights
    int group0_ = 0;               // the taps of group 0
    CorrelateWeights prepared_;    // the weights for the row kernel
    // The bytes of one row's spans where every tap reads inside the picture, from inside0_.
    std::vector<RowSpan> runs_;
    int inside0_ = 0, inside1_ = 0;
    int min_dx_ = 0, max_dx_ = 0;  // how far left and right of a pixel the taps read
    int min_dy_ = 0, max_dy_ = 0;  // and how far up and down
};

// The motion estimate: phase correlation on a grey grid sampled every max(1, width / 48)
// pixels, with its buffers and transform plans kept for the last grid size.
class PhaseCorrelation {
  public:
    cv::Point measure(const cv::Mat& previous, const cv::Mat& newest);

  private:
    void prepare(int rows, int cols);

    cv::Mat p_, q_, fp_, fq_, r_;
    cv::Ptr<cv::hal::DFT2D> forward_, inverse_;
};

// The smear's kernel for a motion of at least 2 pixels: a line of 1s from the centre along the
// motion, length = min(8, max(3, round(|motion| * reach))), plus 1.4 at the centre, normalised
// to sum 1. Drawn into the top-left (2 * length + 1) square of `storage` (17 x 17 CV_32F), which
// `kernel` then views. Returns the length.
int smear_kernel(int dx, int dy, double reach, cv::Mat& storage, cv::Mat& kernel);

// Moves a picture of any type by (dx, dy) into `into`; uncovered pixels are 0.
void slide(const cv::Mat& image, int dx, int dy, cv::Mat& into);

// The colour matrix as the 3 x 4 float transform on B, G, R, with every output summed exactly
// and rounded half to even to 0..255.
class ColorTransform {
  public:
    explicit ColorTransform(const ColorMatrix& m);
    void apply(std::uint8_t* bgr) const;
    // Per output channel B, G, R: the weights of B, G, R and the constant.
    [[nodiscard]] const double (*rows() const)[4] { return t_; }

  private:
    double t_[3][4];
};

// multiply(c, a, c, 1/255) for one 8-bit channel value: c * a / 255, rounded.
[[nodiscard]] inline std::uint8_t premultiplied(unsigned c, unsigned a) {
    const unsigned t = c * a + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// The resize works in runs of 8 source pixels ("chunks"): what only zero chunks reach is zero.
// Short chunks keep the work at the edges of a sparse picture close to its visible pixels.
inline constexpr int CHUNK = 8;

// Calls f(x0, x1) for each run of columns [x0, x1) (below `width`) whose blocks of Block
// columns have their bits set in v, word i of a row's bits.
template <int Block, typename F>
void block_runs(std::uint64_t v, int i, int width, F&& f) {
    while (v != 0) {
        const int first = std::countr_zero(v);
        const int top = first + std::countr_zero(~(v >> first));
        v = top == 64 ? 0 : v & ~((std::uint64_t{1} << top) - 1);
        const int x0 = (i * 64 + first) * Block;
        const int x1 = std::min(width, (i * 64 + top) * Block);
        if (x0 < x1) f(x0, x1);
    }
}

// For each row of a picture, which blocks of CHUNK columns are on, a bit per block: fine enough
// for work that follows pixels closely (the streak shows on a small part of what its cover
// reaches), small enough to walk a row a word at a time.
class RowBlocks {
  public:
    static constexpr int BLOCK = CHUNK;

    // All off. Allocates only for a larger picture than before.
    void reset(int rows, int cols);
    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int words() const { return words_; }
    [[nodiscard]] std::uint64_t* row(int y) {
        return bits_.data() + static_cast<std::size_t>(y) * words_;
    }
    [[nodiscard]] const std::uint64_t* row(int y) const {
        return bits_.data() + static_cast<std::size_t>(y) * words_;
    }
    void turn_on(int y, int block) { row(y)[block / 64] |= std::uint64_t{1} << (block % 64); }
    // Whether any block of any row is on.
    [[nodiscard]] bool any() const;
    // Whether any block of row y is on.
    [[nodiscard]] bool any(int y) const;
    // Turns on every block holding a non-zero byte of an 8-bit map of this size.
    void mark_nonzero(const cv::Mat& map);
    // The same for row y alone, from a row `m` of this width.
    void mark_nonzero(int y, const std::uint8_t* m);
    // Turns on in each row y every block `from` (of this size) turns on in one of the rows
    // y + lo .. y + hi; all else off.
    void gather_rows(const RowBlocks& from, int lo, int hi);
    // Turns on in each row every block b for which `from` (of this size) turns on a block
    // b + lo .. b + hi of that row (|lo|, |hi| < 64); all else off.
    void gather_columns(const RowBlocks& from, int lo, int hi);
    // The pixel columns [x0, x1) of each run of "on" blocks of row y, the last clipped to the
    // width, each widened by `margin` on both sides (within the picture); runs that then meet
    // or overlap come as one.
    template <typename F>
    void for_each_span(int y, int margin, F&& f) const {
        if (y < rows_) spans(row(y), words_, width_, margin, f);
    }
    // The same over any row of bits of this layout.
    template <typename F>
    static void spans(const std::uint64_t* bits, int words, int width, int margin, F&& f) {
        int open = -1;
        int end = 0;
        for (int i = 0; i < words; ++i)
            word_runs(bits[i], i, width, [&](int x0, int x1) {
                x0 = std::max(0, x0 - margin);
                x1 = std::min(width, x1 + margin);
                if (open >= 0 && x0 <= end) {
                    end = std::max(end, x1);
                    return;
                }
                if (open >= 0) f(open, end);
                open = x0;
                end = x1;
            });
        if (open >= 0) f(open, end);
    }
    // The pixel columns [x0, x1) of each run of set bits in word i of a row, clipped to the
    // width (bits past it give nothing).
    template <typename F>
    static void word_runs(std::uint64_t v, int i, int width, F&& f) {
        block_runs<BLOCK>(v, i, width, f);
    }

  private:
    // Bits past the last block of a row off.
    void trim(std::uint64_t* bits) const;

    int rows_ = 0, width_ = 0, words_ = 0;
    std::vector<std::uint64_t> bits_;
};

// Which 4-pixel blocks of each row of a target picture the last resize into it may have left
// non-zero; every other byte is known to be zero, so the next resize writes zeros only where the
// last one wrote. A bit per block keeps the record small enough to stay in cache; blocks this
// short leave little to zero again where a run of this picture ends inside one.
class SpanRecord {
  public:
    static constexpr int BLOCK = 4;

    // Ties the record to `image`: another buffer, size or row step starts it over, with every
    // block counted as written.
    void bind(const cv::Mat& image);
    // The buffer's bytes are no longer known (say, a new surface at the old address): the next
    // resize writes every byte.
    void forget() { data_ = nullptr; }
    // Ties the record to `image` as bind does and zeroes every block it counts as written: the
    // resize of an all-zero picture, without the resize.
    void clear(cv::Mat& image);
    [[nodiscard]] int words() const { return words_; }
    [[nodiscard]] std::uint64_t* row(int y) {
        return bits_.data() + static_cast<std::size_t>(y) * words_;
    }

  private:
    const void* data_ = nullptr;
    cv::Size size_;
    std::size_t step_ = 0;
    int words_ = 0;
    std::vector<std::uint64_t> bits_;
};

// Hands a resize its source rows one at a time.
class RowSource {
  public:
    virtual ~RowSource() = default;
    // The BGRA pixels of row y, valid until the next call, zero outside the chunks (CHUNK pixels)
    // it flags in `flags` (one byte per chunk, all 0 on entry).
    virtual const std::uint8_t* row(int y, std::uint8_t* flags) = 0;
};

// resize(src, dst, dst.size(), 0, 0, INTER_LINEAR) of a BGRA picture; what only zero chunks
// reach is written as zeros without arithmetic.
class Bilinear {
  public:
    // The picture comes row by row from `source`. Returns whether any chunk was flagged. With a
    // record of `dst` the zeros already there are not written again; without one every byte is.
    bool apply(RowSource& source, cv::Size src, cv::Mat& dst, SpanRecord* record = nullptr);
    // A whole picture, its chunks flagged where they hold a non-zero byte.
    void apply(const cv::Mat& src, cv::Mat& dst);

  private:
    void prepare(cv::Size src, cv::Size dst);
    // The output columns that read source columns [from, to).
    [[nodiscard]] RowSpan reach(RowSpan source) const {
        return {first_reach_[source.begin], last_reach_[source.end - 1] + 1};
    }
    // Fetches a source row and makes its horizontal pass in a slot.
    void horizontal(RowSource& source, int row, int slot);
    void spread(const std::uint8_t* s, RowSpan columns, std::int16_t* out) const;

    cv::Size src_size_;
    cv::Size dst_size_;
    std::vector<int> x_offset_;           // per output column: the left source column
    std::vector<std::int16_t> x_weight_;  // per output column: two weights out of 2048
    std::vector<std::int32_t> x_packed_;  // the same two, in the low and high 16 bits
    int fast_end_ = 0;                    // the columns before it read two source pixels
    std::vector<int> y_offset_;           // per output row: the upper source row, may be -1
    std::vector<std::int16_t> y_weight_;
    std::vector<int> first_reach_;  // per source column: the first output column it reaches
    std::vector<int> last_reach_;   // per source column: the last output column it reaches
    // For a whole-number scale s: source columns 1 .. last_period_ each feed s output columns
    // with the same weights, starting at period_start_ for source column 1.
    int scale_ = 0;
    int period_start_ = 0;
    int last_period_ = 0;
    std::int16_t period_weights_[8][2] = {};
    std::vector<std::int16_t> rows_;  // two horizontal passes at output width
    int row_of_[2] = {-1, -1};
    std::vector<RowSpan> held_[2];     // the output columns each pass holds; zero elsewhere
    std::vector<RowSpan> output_;      // scratch for one output row's columns
    std::vector<RowSpan> before_;      // scratch for what a pass held before its new row
    std::vector<std::uint64_t> now_;   // scratch for one output row's record
    std::vector<std::uint8_t> flags_;  // one source row's chunk flags
    bool any_ = false;
    std::vector<RowSpan> runs_;    // scratch for one output row's columns, as value offsets
    std::vector<RowSpan> merged_;  // scratch for the next output row's columns
};

}  // namespace tintavo::compose::detail
