#include "vscreen/quantise.h"

#include <algorithm>
#include <limits>

namespace kam {

namespace {

constexpr int kCellBits = 5;  // histogram cells: 5 bits a channel
constexpr int kCellSide = 1 << kCellBits;
constexpr int kCellShift = 8 - kCellBits;
constexpr int kCells = kCellSide * kCellSide * kCellSide;

constexpr int kNearBits = 5;  // nearest-entry table: 5 bits a channel
constexpr int kNearShift = 8 - kNearBits;
constexpr int kNearCells = 1 << (3 * kNearBits);
constexpr int kNearHalfStep = 1 << (kNearShift - 1);

// Floyd-Steinberg: the error goes 7/16 right, 3/16 below left, 5/16 below,
// 1/16 below right.
constexpr int kErrorRight = 7;
constexpr int kErrorBelowLeft = 3;
constexpr int kErrorBelow = 5;
constexpr int kErrorBelowRight = 1;
constexpr int kErrorShift = 4;  // errors are kept in sixteenths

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

ColourMapper::ColourMapper(std::vector<Rgb> palette, int width, bool diffuse)
    : palette_(std::move(palette)),
      width_(std::max(width, 1)),
      diffuse_(diffuse),
      nearest_(std::make_unique<uint16_t[]>(kNearCells)) {
    if (palette_.empty()) palette_.push_back({});
    if (palette_.size() > kQuantisedColours) palette_.resize(kQuantisedColours);
    for (std::size_t i = 0; i < palette_.size(); ++i) byRed_.push_back(static_cast<uint8_t>(i));
    std::stable_sort(byRed_.begin(), byRed_.end(),
                     [&](uint8_t a, uint8_t b) { return palette_[a].r < palette_[b].r; });
    if (diffuse_) {
        thisRow_.assign(static_cast<std::size_t>(width_ + 2) * kChannels, 0);
        nextRow_.assign(static_cast<std::size_t>(width_ + 2) * kChannels, 0);
        return;
    }
    std::vector<std::pair<uint32_t, uint8_t>> exact;
    for (std::size_t i = 0; i < palette_.size(); ++i)
        exact.emplace_back(packRgb(palette_[i].r, palette_[i].g, palette_[i].b),
                           static_cast<uint8_t>(i));
    std::sort(exact.begin(), exact.end());
    for (const auto& [colour, index] : exact) {
        if (!exactColours_.empty() && exactColours_.back() == colour) continue;
        exactColours_.push_back(colour);
        exactIndexes_.push_back(index);
    }
}

uint8_t ColourMapper::nearestToCell(int cell) {
    // The entry nearest the cell's centre, searched outwards from the
    // entries of the nearest red: once the red distance alone is no nearer
    // than the best found, no entry further out can be.
    const int cr = (cell >> (2 * kNearBits) << kNearShift) + kNearHalfStep;
    const int cg = ((cell >> kNearBits) & ((1 << kNearBits) - 1)) * (1 << kNearShift) +
                   kNearHalfStep;
    const int cb = (cell & ((1 << kNearBits) - 1)) * (1 << kNearShift) + kNearHalfStep;
    const auto n = static_cast<long>(byRed_.size());
    long start = std::lower_bound(byRed_.begin(), byRed_.end(), cr,
                                  [&](uint8_t i, int red) { return palette_[i].r < red; }) -
                 byRed_.begin();
    uint8_t best = byRed_[static_cast<std::size_t>(std::min(start, n - 1))];
    long bestDistance = std::numeric_limits<long>::max();
    auto consider = [&](long k) {
        const Rgb& p = palette_[byRed_[static_cast<std::size_t>(k)]];
        const long dr = p.r - cr;
        if (dr * dr >= bestDistance) return false;
        const long dg = p.g - cg;
        const long db = p.b - cb;
        const long d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = byRed_[static_cast<std::size_t>(k)];
        }
        return true;
    };
    bool up = true;
    bool down = true;
    for (long step = 0; up || down; ++step) {
        if (up) up = start + step < n && consider(start + step);
        if (down) down = start - step - 1 >= 0 && consider(start - step - 1);
    }
    nearest_[static_cast<std::size_t>(cell)] = static_cast<uint16_t>(best + 1);
    return best;
}

inline uint8_t ColourMapper::nearest(int r, int g, int b) {
    const int cell =
        (r >> kNearShift) << (2 * kNearBits) | (g >> kNearShift) << kNearBits | (b >> kNearShift);
    const uint16_t known = nearest_[static_cast<std::size_t>(cell)];
    return known ? static_cast<uint8_t>(known - 1) : nearestToCell(cell);
}

void ColourMapper::mapRow(const uint8_t* rgb, uint8_t* indexes) {
    if (!diffuse_) {
        // Every colour has its own entry: runs of one colour look it up once.
        uint32_t last = std::numeric_limits<uint32_t>::max();
        uint8_t lastIndex = 0;
        for (int x = 0; x < width_; ++x, rgb += kChannels) {
            const uint32_t colour = packRgb(rgb[0], rgb[1], rgb[2]);
            if (colour != last) {
                last = colour;
                const auto at = std::lower_bound(exactColours_.begin(), exactColours_.end(), colour);
                lastIndex = at != exactColours_.end() && *at == colour
                                ? exactIndexes_[static_cast<std::size_t>(at - exactColours_.begin())]
                                : nearest(rgb[0], rgb[1], rgb[2]);
            }
            indexes[x] = lastIndex;
        }
        return;
    }
    std::fill(nextRow_.begin(), nextRow_.end(), 0);
    // Locals the compiler can keep in registers: stores of indexes (bytes)
    // could otherwise alias every member.
    int32_t* carried = thisRow_.data() + kChannels;
    int32_t* below = nextRow_.data() + kChannels;
    const Rgb* palette = palette_.data();
    const uint16_t* known = nearest_.get();
    for (int x = 0; x < width_; ++x, rgb += kChannels, carried += kChannels, below += kChannels) {
        // Errors are kept in sixteenths; an arithmetic shift rounds them
        // down, the same way for every pixel.
        const int r = std::clamp(rgb[0] + (carried[0] >> kErrorShift), 0, kMaxLevel);
        const int g = std::clamp(rgb[1] + (carried[1] >> kErrorShift), 0, kMaxLevel);
        const int b = std::clamp(rgb[2] + (carried[2] >> kErrorShift), 0, kMaxLevel);
        const int cell = (r >> kNearShift) << (2 * kNearBits) | (g >> kNearShift) << kNearBits |
                         (b >> kNearShift);
        const uint16_t k = known[cell];
        const uint8_t index = k ? static_cast<uint8_t>(k - 1) : nearestToCell(cell);
        const Rgb got = palette[index];
        const int er = r - got.r;
        const int eg = g - got.g;
        const int eb = b - got.b;
        carried[3] += er * kErrorRight;
        carried[4] += eg * kErrorRight;
        carried[5] += eb * kErrorRight;
        below[-3] += er * kErrorBelowLeft;
        below[-2] += eg * kErrorBelowLeft;
        below[-1] += eb * kErrorBelowLeft;
        below[0] += er * kErrorBelow;
        below[1] += eg * kErrorBelow;
        below[2] += eb * kErrorBelow;
        below[3] += er * kErrorBelowRight;
        below[4] += eg * kErrorBelowRight;
        below[5] += eb * kErrorBelowRight;
        indexes[x] = index;
    }
    std::swap(thisRow_, nextRow_);
}

}  // namespace kam
