#include "vscreen/quantise.h"

#include <algorithm>
#include <limits>

namespace kam {

namespace {

constexpr int kCellBits = 5;  // histogram cells: 5 bits a channel
constexpr int kCellSide = 1 << kCellBits;
constexpr int kCellShift = 8 - kCellBits;
constexpr int kCells = kCellSide * kCellSide * kCellSide;

constexpr int kNearBits = 6;  // nearest-entry table: 6 bits a channel
constexpr int kNearShift = 8 - kNearBits;
constexpr int kNearCells = 1 << (3 * kNearBits);
constexpr int kNearHalfStep = 1 << (kNearShift - 1);

// Floyd-Steinberg: the error goes 7/16 right, 3/16 below left, 5/16 below,
// 1/16 below right.
constexpr int kErrorRight = 7;
constexpr int kErrorBelowLeft = 3;
constexpr int kErrorBelow = 5;
constexpr int kErrorBelowRight = 1;
constexpr int kErrorScale = 16;

constexpr int kChannels = 3;
constexpr int kMaxLevel = 255;

uint32_t packRgb(int r, int g, int b) {
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

int cellOf(int r, int g, int b) {
    return (r >> kCellShift) << (2 * kCellBits) | (g >> kCellShift) << kCellBits |
           (b >> kCellShift);
}

// A box of histogram cells, inclusive bounds a channel.
struct Box {
    std::array<int, 3> low{};
    std::array<int, 3> high{};
    uint64_t count = 0;
};

}  // namespace

ColourCounter::ColourCounter() : cells_(kCells) {}

void ColourCounter::addRow(const uint8_t* rgb, int width) {
    uint32_t last = std::numeric_limits<uint32_t>::max();
    for (int x = 0; x < width; ++x, rgb += kChannels) {
        Cell& cell = cells_[static_cast<std::size_t>(cellOf(rgb[0], rgb[1], rgb[2]))];
        ++cell.count;
        cell.r += rgb[0];
        cell.g += rgb[1];
        cell.b += rgb[2];
        if (tooMany_) continue;
        const uint32_t colour = packRgb(rgb[0], rgb[1], rgb[2]);
        if (colour == last) continue;  // runs of one colour are common
        last = colour;
        const auto at = std::lower_bound(exact_.begin(), exact_.end(), colour);
        if (at != exact_.end() && *at == colour) continue;
        if (exact_.size() == kQuantisedColours) {
            tooMany_ = true;
            exact_ = {};
            continue;
        }
        exact_.insert(at, colour);
    }
}

std::vector<Rgb> ColourCounter::choosePalette(int colours) const {
    std::vector<Rgb> palette;
    if (!tooMany_ && static_cast<int>(exact_.size()) <= colours) {
        for (uint32_t c : exact_)
            palette.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
        return palette;
    }
    auto cellAt = [&](int r, int g, int b) -> const Cell& {
        return cells_[static_cast<std::size_t>(r << (2 * kCellBits) | g << kCellBits | b)];
    };
    // Shrinks a box to the cells it really holds and counts its pixels.
    auto shrink = [&](Box& box) {
        Box tight;
        tight.low = {kCellSide, kCellSide, kCellSide};
        tight.high = {-1, -1, -1};
        for (int r = box.low[0]; r <= box.high[0]; ++r)
            for (int g = box.low[1]; g <= box.high[1]; ++g)
                for (int b = box.low[2]; b <= box.high[2]; ++b) {
                    const Cell& c = cellAt(r, g, b);
                    if (!c.count) continue;
                    tight.count += c.count;
                    const std::array<int, 3> at = {r, g, b};
                    for (int k = 0; k < kChannels; ++k) {
                        tight.low[k] = std::min(tight.low[k], at[k]);
                        tight.high[k] = std::max(tight.high[k], at[k]);
                    }
                }
        box = tight;
    };

    std::vector<Box> boxes(1);
    boxes[0].low = {0, 0, 0};
    boxes[0].high = {kCellSide - 1, kCellSide - 1, kCellSide - 1};
    shrink(boxes[0]);
    if (boxes[0].count == 0) return palette;
    while (static_cast<int>(boxes.size()) < colours) {
        // The box of most pixels times widest side, among those of more
        // than one cell.
        int pick = -1;
        uint64_t best = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            int side = 0;
            for (int k = 0; k < kChannels; ++k) side = std::max(side, b.high[k] - b.low[k]);
            const uint64_t score = b.count * static_cast<uint64_t>(side);
            if (side > 0 && score > best) {
                best = score;
                pick = static_cast<int>(i);
            }
        }
        if (pick < 0) break;
        Box box = boxes[static_cast<std::size_t>(pick)];
        int axis = 0;
        for (int k = 1; k < kChannels; ++k)
            if (box.high[k] - box.low[k] > box.high[axis] - box.low[axis]) axis = k;
        // Pixels in each slice along the axis, to cut at the median.
        std::array<uint64_t, kCellSide> slice{};
        for (int r = box.low[0]; r <= box.high[0]; ++r)
            for (int g = box.low[1]; g <= box.high[1]; ++g)
                for (int b = box.low[2]; b <= box.high[2]; ++b) {
                    const std::array<int, 3> at = {r, g, b};
                    slice[static_cast<std::size_t>(at[axis])] += cellAt(r, g, b).count;
                }
        uint64_t below = 0;
        int cut = box.low[axis];
        for (; cut < box.high[axis]; ++cut) {
            below += slice[static_cast<std::size_t>(cut)];
            if (2 * below >= box.count) break;
        }
        cut = std::min(cut, box.high[axis] - 1);  // both halves keep a slice
        Box first = box;
        Box second = box;
        first.high[axis] = cut;
        second.low[axis] = cut + 1;
        shrink(first);
        shrink(second);
        boxes[static_cast<std::size_t>(pick)] = first;
        boxes.push_back(second);
    }
    for (const Box& box : boxes) {
        uint64_t n = 0, r = 0, g = 0, b = 0;
        for (int cr = box.low[0]; cr <= box.high[0]; ++cr)
            for (int cg = box.low[1]; cg <= box.high[1]; ++cg)
                for (int cb = box.low[2]; cb <= box.high[2]; ++cb) {
                    const Cell& c = cellAt(cr, cg, cb);
                    n += c.count;
                    r += c.r;
                    g += c.g;
                    b += c.b;
                }
        if (!n) continue;
        palette.push_back({static_cast<uint8_t>((r + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
                           static_cast<uint8_t>((b + n / 2) / n)});
    }
    return palette;
}

ColourMapper::ColourMapper(std::vector<Rgb> palette, int width)
    : palette_(std::move(palette)),
      width_(std::max(width, 1)),
      nearest_(std::make_unique<uint16_t[]>(kNearCells)),
      thisRow_(static_cast<std::size_t>(width_ + 2) * kChannels, 0),
      nextRow_(static_cast<std::size_t>(width_ + 2) * kChannels, 0) {
    if (palette_.empty()) palette_.push_back({});
    std::vector<std::pair<uint32_t, uint8_t>> exact;
    for (std::size_t i = 0; i < palette_.size() && i < kQuantisedColours; ++i)
        exact.emplace_back(packRgb(palette_[i].r, palette_[i].g, palette_[i].b),
                           static_cast<uint8_t>(i));
    std::sort(exact.begin(), exact.end());
    for (const auto& [colour, index] : exact) {
        if (!exactColours_.empty() && exactColours_.back() == colour) continue;
        exactColours_.push_back(colour);
        exactIndexes_.push_back(index);
    }
}

uint8_t ColourMapper::exactIndex(uint32_t colour, bool& found) const {
    const auto at = std::lower_bound(exactColours_.begin(), exactColours_.end(), colour);
    found = at != exactColours_.end() && *at == colour;
    return found ? exactIndexes_[static_cast<std::size_t>(at - exactColours_.begin())] : 0;
}

uint8_t ColourMapper::nearest(int r, int g, int b) {
    const int cell =
        (r >> kNearShift) << (2 * kNearBits) | (g >> kNearShift) << kNearBits | (b >> kNearShift);
    uint16_t& known = nearest_[static_cast<std::size_t>(cell)];
    if (known) return static_cast<uint8_t>(known - 1);
    // The entry nearest the cell's centre.
    const int cr = (r >> kNearShift << kNearShift) + kNearHalfStep;
    const int cg = (g >> kNearShift << kNearShift) + kNearHalfStep;
    const int cb = (b >> kNearShift << kNearShift) + kNearHalfStep;
    int best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < palette_.size(); ++i) {
        const long dr = palette_[i].r - cr;
        const long dg = palette_[i].g - cg;
        const long db = palette_[i].b - cb;
        const long d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    known = static_cast<uint16_t>(best + 1);
    return static_cast<uint8_t>(best);
}

void ColourMapper::mapRow(const uint8_t* rgb, uint8_t* indexes) {
    std::fill(nextRow_.begin(), nextRow_.end(), 0);
    for (int x = 0; x < width_; ++x, rgb += kChannels) {
        int32_t* carried = thisRow_.data() + static_cast<std::size_t>(x + 1) * kChannels;
        std::array<int, 3> want{};
        for (int k = 0; k < kChannels; ++k)
            want[k] = std::clamp(rgb[k] + carried[k] / kErrorScale, 0, kMaxLevel);
        bool found = false;
        uint8_t index = exactIndex(packRgb(want[0], want[1], want[2]), found);
        if (!found) index = nearest(want[0], want[1], want[2]);
        indexes[x] = index;
        const Rgb& got = palette_[index];
        const std::array<int, 3> error = {want[0] - got.r, want[1] - got.g, want[2] - got.b};
        int32_t* right = carried + kChannels;
        int32_t* below = nextRow_.data() + static_cast<std::size_t>(x + 1) * kChannels;
        for (int k = 0; k < kChannels; ++k) {
            if (!error[k]) continue;
            right[k] += error[k] * kErrorRight;
            below[k - kChannels] += error[k] * kErrorBelowLeft;
            below[k] += error[k] * kErrorBelow;
            below[k + kChannels] += error[k] * kErrorBelowRight;
        }
    }
    std::swap(thisRow_, nextRow_);
}

}  // namespace kam
