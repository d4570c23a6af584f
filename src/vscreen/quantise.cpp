#include "vscreen/quantise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kam {

namespace {

constexpr int kCellBits = 5;  // histogram cells: 5 bits a channel
constexpr int kCellSide = 1 << kCellBits;
constexpr int kCellShift = 8 - kCellBits;
constexpr int kCells = kCellSide * kCellSide * kCellSide;

// The exact colours' table: twice the colours it keeps, a power of two.
constexpr int kExactSlots = 2 * kExactColourLimit;
constexpr uint32_t kHashMultiplier = 2654435761u;  // Knuth's multiplicative hash
constexpr int kHashShift = 32 - 16;                // 65536 slots: the top 16 bits
static_assert(kExactSlots == 1 << 16, "the hash takes the top 16 bits");

// Rounds of k-means after the split; fewer when nothing moves.
constexpr int kRefineRounds = 2;

// Floyd-Steinberg: the error goes 7/16 right, 3/16 below left, 5/16 below,
// 1/16 below right. The weights are summed as they stand (sixteenths) and
// half the error is taken: the sum divided by 32.
constexpr int kErrorRight = 7;
constexpr int kErrorBelowLeft = 3;
constexpr int kErrorBelow = 5;
constexpr int kErrorBelowRight = 1;
constexpr int kErrorShift = 5;
constexpr int kErrorRounding = 1 << (kErrorShift - 1);
// The most a pixel's carried error can be: every error is at most a level's
// whole range, and the shares sum to 16.
constexpr int kMostCarried = 16 * 255;

constexpr int kChannels = 3;
constexpr int kMaxLevel = 255;

uint32_t packRgb(int r, int g, int b) {
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

Rgb unpackRgb(uint32_t c) {
    return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

int cellOf(int r, int g, int b) {
    return (r >> kCellShift) << (2 * kCellBits) | (g >> kCellShift) << kCellBits |
           (b >> kCellShift);
}

// The box of one bit less a channel that holds box `box` of `bits` a
// channel.
int parentOf(int box, int bits) {
    const int mask = (1 << bits) - 1;
    return (box >> (2 * bits + 1)) << (2 * bits - 2) |
           ((box >> (bits + 1)) & (mask >> 1)) << (bits - 1) | ((box & mask) >> 1);
}

// A colour of the picture with its pixel count: an exact colour, or a
// histogram cell's mean.
struct Point {
    std::array<double, kChannels> c{};
    double weight = 0;
};

// Points [begin, end) with their sums, from which the squared error of the
// group about its mean follows.
struct Group {
    std::size_t begin = 0;
    std::size_t end = 0;
    double weight = 0;
    std::array<double, kChannels> sum{};
    std::array<double, kChannels> sumSquares{};

    void add(const Point& p) {
        weight += p.weight;
        for (int k = 0; k < kChannels; ++k) {
            sum[k] += p.weight * p.c[k];
            sumSquares[k] += p.weight * p.c[k] * p.c[k];
        }
    }
    // Adds (sign 1) or takes away (sign -1) another group's points.
    void add(const Group& g, double sign = 1) {
        weight += sign * g.weight;
        for (int k = 0; k < kChannels; ++k) {
            sum[k] += sign * g.sum[k];
            sumSquares[k] += sign * g.sumSquares[k];
        }
    }
    // Squared error along one channel.
    double spread(int k) const { return weight > 0 ? sumSquares[k] - sum[k] * sum[k] / weight : 0; }
    double error() const { return spread(0) + spread(1) + spread(2); }
};

Group measure(const std::vector<Point>& points, std::size_t begin, std::size_t end) {
    Group g;
    g.begin = begin;
    g.end = end;
    for (std::size_t i = begin; i < end; ++i) g.add(points[i]);
    return g;
}

// The level 0 to 255 a point stands at along a channel.
int levelOf(double v) { return std::clamp(static_cast<int>(v), 0, kMaxLevel); }

// Splits `group` in two where its points, ordered along its widest channel
// (or, where all its points stand at one level of it, the next widest),
// leave the least squared error; they are gathered by level first, so that
// a split takes time in proportion to its points. False when it cannot be
// split.
bool splitGroup(std::vector<Point>& points, const Group& group, Group& first, Group& second) {
    std::array<int, kChannels> axes = {0, 1, 2};
    std::sort(axes.begin(), axes.end(),
              [&](int a, int b) { return group.spread(a) > group.spread(b); });
    for (const int axis : axes) {
        std::array<Group, kMaxLevel + 1> levels{};
        for (std::size_t i = group.begin; i < group.end; ++i)
            levels[static_cast<std::size_t>(levelOf(points[i].c[axis]))].add(points[i]);
        Group left;
        double best = std::numeric_limits<double>::max();
        int cut = -1;
        for (int t = 0; t < kMaxLevel; ++t) {
            if (levels[static_cast<std::size_t>(t)].weight <= 0) continue;
            left.add(levels[static_cast<std::size_t>(t)]);
            Group right = group;
            right.add(left, -1);
            if (right.weight <= 0) break;
            const double error = left.error() + right.error();
            if (error < best) {
                best = error;
                cut = t;
            }
        }
        if (cut < 0) continue;
        const auto begin = points.begin() + static_cast<std::ptrdiff_t>(group.begin);
        const auto end = points.begin() + static_cast<std::ptrdiff_t>(group.end);
        const auto middle = std::partition(
            begin, end, [axis, cut](const Point& p) { return levelOf(p.c[axis]) <= cut; });
        const auto at = static_cast<std::size_t>(middle - points.begin());
        first = measure(points, group.begin, at);
        second = measure(points, at, group.end);
        return true;
    }
    return false;
}

// Squared distance between two colours.
double distance(const std::array<double, kChannels>& a, const std::array<double, kChannels>& b) {
    const double dr = a[0] - b[0];
    const double dg = a[1] - b[1];
    const double db = a[2] - b[2];
    return dr * dr + dg * dg + db * db;
}

// Moves each centre to the mean of the points nearest it, a few rounds.
// `owner` holds each point's centre on entry. A centre left without points
// moves to the point furthest from its own centre, so that every centre
// keeps some of the picture's colours.
void refine(const std::vector<Point>& points, std::vector<std::array<double, kChannels>>& centres,
            std::vector<uint16_t>& owner) {
    const std::size_t m = centres.size();
    std::vector<uint16_t> byRed(m);
    std::vector<double> reds(m);
    std::vector<double> away(points.size());
    for (int round = 0; round < kRefineRounds; ++round) {
        std::iota(byRed.begin(), byRed.end(), 0);
        std::sort(byRed.begin(), byRed.end(),
                  [&](uint16_t a, uint16_t b) { return centres[a][0] < centres[b][0]; });
        for (std::size_t i = 0; i < m; ++i) reds[i] = centres[byRed[i]][0];
        std::vector<Group> sums(m);
        bool moved = false;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point& p = points[i];
            // Searched outwards from the centres of the nearest red: once
            // the red distance alone is no nearer than the best found, no
            // centre further out can be.
            uint16_t best = owner[i];
            double bestDistance = distance(p.c, centres[best]);
            const auto start = static_cast<std::ptrdiff_t>(
                std::lower_bound(reds.begin(), reds.end(), p.c[0]) - reds.begin());
            for (std::ptrdiff_t k = start; k < static_cast<std::ptrdiff_t>(m); ++k) {
                const double dr = reds[static_cast<std::size_t>(k)] - p.c[0];
                if (dr * dr >= bestDistance) break;
                const uint16_t c = byRed[static_cast<std::size_t>(k)];
                const double d = distance(p.c, centres[c]);
                if (d < bestDistance) bestDistance = d, best = c;
            }
            for (std::ptrdiff_t k = start - 1; k >= 0; --k) {
                const double dr = p.c[0] - reds[static_cast<std::size_t>(k)];
                if (dr * dr >= bestDistance) break;
                const uint16_t c = byRed[static_cast<std::size_t>(k)];
                const double d = distance(p.c, centres[c]);
                if (d < bestDistance) bestDistance = d, best = c;
            }
            moved = moved || best != owner[i];
            owner[i] = best;
            away[i] = bestDistance;
            sums[best].add(p);
        }
        for (std::size_t c = 0; c < m; ++c) {
            if (sums[c].weight > 0) {
                for (int k = 0; k < kChannels; ++k) centres[c][k] = sums[c].sum[k] / sums[c].weight;
                continue;
            }
            const auto far =
                static_cast<std::size_t>(std::max_element(away.begin(), away.end()) - away.begin());
            centres[c] = points[far].c;
            owner[far] = static_cast<uint16_t>(c);
            away[far] = 0;
            moved = true;
        }
        if (!moved) break;
    }
}

}  // namespace

ColourCounter::ColourCounter()
    : cells_(kCells), exactKeys_(kExactSlots), exactCounts_(kExactSlots) {}

void ColourCounter::addColour(uint32_t colour, uint64_t n) {
    Cell& cell = cells_[static_cast<std::size_t>(cellOf(static_cast<int>(colour >> 16),
                                                        static_cast<int>((colour >> 8) & 0xFF),
                                                        static_cast<int>(colour & 0xFF)))];
    cell.count += n;
    cell.r += (colour >> 16) * n;
    cell.g += ((colour >> 8) & 0xFF) * n;
    cell.b += (colour & 0xFF) * n;
    if (tooMany_) return;
    const uint32_t key = colour + 1;
    for (uint32_t slot = (key * kHashMultiplier) >> kHashShift;; slot = (slot + 1) % kExactSlots) {
        if (exactKeys_[slot] == key) {
            exactCounts_[slot] += n;
            return;
        }
        if (exactKeys_[slot] != 0) continue;
        if (exactCount_ == kExactColourLimit) {
            // More colours than the table keeps: the cells will do.
            tooMany_ = true;
            exactKeys_ = {};
            exactCounts_ = {};
            return;
        }
        exactKeys_[slot] = key;
        exactCounts_[slot] = n;
        ++exactCount_;
        return;
    }
}

void ColourCounter::addRow(RgbRow row, int width) {
    const uint8_t* red = row.red;
    const uint8_t* green = row.green;
    const uint8_t* blue = row.blue;
    if (tooMany_) {
        // The cells alone, a pixel at a time.
        Cell* cells = cells_.data();
        for (int x = 0; x < width; ++x) {
            Cell& cell = cells[cellOf(red[x], green[x], blue[x])];
            ++cell.count;
            cell.r += red[x];
            cell.g += green[x];
            cell.b += blue[x];
        }
        return;
    }
    // Runs of one colour are common: each is counted once.
    uint32_t last = 0;
    uint64_t run = 0;
    for (int x = 0; x < width; ++x) {
        const uint32_t colour = packRgb(red[x], green[x], blue[x]);
        if (run && colour == last) {
            ++run;
            continue;
        }
        if (run) addColour(last, run);
        last = colour;
        run = 1;
    }
    if (run) addColour(last, run);
}

std::vector<Rgb> ColourCounter::choosePalette(int colours) const {
    std::vector<Rgb> palette;
    if (colours < 1) return palette;
    std::vector<Point> points;
    if (!tooMany_) {
        if (fits(colours)) {
            std::vector<uint32_t> exact;
            for (std::size_t s = 0; s < exactKeys_.size(); ++s)
                if (exactKeys_[s]) exact.push_back(exactKeys_[s] - 1);
            std::sort(exact.begin(), exact.end());
            for (uint32_t c : exact) palette.push_back(unpackRgb(c));
            return palette;
        }
        for (std::size_t s = 0; s < exactKeys_.size(); ++s)
            if (exactKeys_[s]) {
                const Rgb c = unpackRgb(exactKeys_[s] - 1);
                points.push_back({{double(c.r), double(c.g), double(c.b)},
                                  static_cast<double>(exactCounts_[s])});
            }
    } else {
        for (const Cell& cell : cells_)
            if (cell.count) {
                const auto n = static_cast<double>(cell.count);
                points.push_back({{static_cast<double>(cell.r) / n, static_cast<double>(cell.g) / n,
                                   static_cast<double>(cell.b) / n},
                                  n});
            }
    }
    if (points.empty()) return palette;

    std::vector<Group> groups = {measure(points, 0, points.size())};
    std::vector<bool> whole(1, false);  // groups that cannot be split
    while (static_cast<int>(groups.size()) < colours) {
        int pick = -1;
        double most = 0;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const double error = groups[i].error();
            if (!whole[i] && groups[i].end - groups[i].begin > 1 && error > most) {
                most = error;
                pick = static_cast<int>(i);
            }
        }
        if (pick < 0) break;
        Group first;
        Group second;
        if (!splitGroup(points, groups[static_cast<std::size_t>(pick)], first, second)) {
            whole[static_cast<std::size_t>(pick)] = true;
            continue;
        }
        groups[static_cast<std::size_t>(pick)] = first;
        groups.push_back(second);
        whole.push_back(false);
    }

    std::vector<std::array<double, kChannels>> centres;
    std::vector<uint16_t> owner(points.size());
    for (const Group& g : groups) {
        std::array<double, kChannels> mean{};
        for (int k = 0; k < kChannels; ++k) mean[k] = g.sum[k] / g.weight;
        for (std::size_t i = g.begin; i < g.end; ++i)
            owner[i] = static_cast<uint16_t>(centres.size());
        centres.push_back(mean);
    }
    refine(points, centres, owner);
    for (const auto& c : centres) {
        auto level = [](double v) {
            return static_cast<uint8_t>(
                std::clamp(std::lround(v), 0L, static_cast<long>(kMaxLevel)));
        };
        palette.push_back({level(c[0]), level(c[1]), level(c[2])});
    }
    return palette;
}

namespace {

// The colours of a cell: a box of `span` + 1 levels a channel from `low`.
struct CellBox {
    std::array<int, kChannels> low{};
    int span = 0;
};

// A candidate's colour as three levels.
struct Levels {
    int r, g, b;
    explicit Levels(uint32_t e)
        : r(static_cast<int>((e >> 16) & 0xFF)),
          g(static_cast<int>((e >> 8) & 0xFF)),
          b(static_cast<int>(e & 0xFF)) {}
};

CellBox boxOf(int cell, int bits) {
    const int shift = 8 - bits;
    const int mask = (1 << bits) - 1;
    return {
        {(cell >> (2 * bits)) << shift, ((cell >> bits) & mask) << shift, (cell & mask) << shift},
        (1 << shift) - 1};
}

// A candidate's colour (0xRRGGBB), below its palette index.
constexpr uint32_t kColourBits = 0xFFFFFF;

// A candidate: the palette index above the colour (0xRRGGBB).
uint32_t candidateOf(uint8_t index, const Rgb& c) {
    return static_cast<uint32_t>(index) << 24 | packRgb(c.r, c.g, c.b);
}

}  // namespace

ColourMapper::ColourMapper(std::vector<Rgb> palette, int width, bool diffuse)
    : palette_(std::move(palette)),
      width_(std::max(width, 1)),
      diffuse_(diffuse),
      candidates_(1) {  // a first record of none, so that no box's record is 0
    if (palette_.empty()) palette_.push_back({});
    if (palette_.size() > kQuantisedColours) palette_.resize(kQuantisedColours);
    for (std::size_t i = 0; i < palette_.size(); ++i)
        entries_.push_back(candidateOf(static_cast<uint8_t>(i), palette_[i]));
    std::vector<uint32_t> seen;  // colours met, sorted
    for (const uint32_t e : entries_) {
        const uint32_t colour = e & kColourBits;
        const auto at = std::lower_bound(seen.begin(), seen.end(), colour);
        if (at != seen.end() && *at == colour) continue;
        seen.insert(at, colour);
        distinctEntries_.push_back(e);
    }
    cells_.assign(kCells, 0);
    for (std::size_t level = 0; level < kBoxLevels; ++level)
        boxes_[level].assign(std::size_t{1} << (3 * kBoxBits[level]), 0);
    if (diffuse_) {
        // Half the error, rounded, at most kCarriedErrorLimit a channel; and
        // a level with it, kept to 0 to 255.
        for (int e = -kMostCarried; e <= kMostCarried; ++e)
            taken_.push_back(static_cast<int8_t>(std::clamp(
                (e + kErrorRounding) >> kErrorShift, -kCarriedErrorLimit, kCarriedErrorLimit)));
        for (int v = -kCarriedErrorLimit; v <= kMaxLevel + kCarriedErrorLimit; ++v)
            levels_.push_back(static_cast<uint8_t>(std::clamp(v, 0, kMaxLevel)));
        thisRow_.assign(static_cast<std::size_t>(width_) * kChannels, 0);
        nextRow_.assign(static_cast<std::size_t>(width_) * kChannels, 0);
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

namespace {

// True when every colour of the box is strictly nearer to f than to e, so
// that e is never the nearest there: when 2 p . (e - f) < |e|^2 - |f|^2 for
// the colour p of the box where the left side is greatest.
bool shadows(const Levels& f, const Levels& e, const CellBox& box) {
    auto most = [&](int w, int low) { return 2 * w * (w > 0 ? low + box.span : low); };
    return most(e.r - f.r, box.low[0]) + most(e.g - f.g, box.low[1]) + most(e.b - f.b, box.low[2]) <
           e.r * e.r + e.g * e.g + e.b * e.b - f.r * f.r - f.g * f.g - f.b * f.b;
}

}  // namespace

// A box's candidates: the entries that can be nearest to one of its
// colours. They are among those of any box holding it, so each level's are
// found among the level above's (boxes of 32, 16 and 8 levels a channel),
// the first among all entries, each colour once: those left when every one
// is dropped that the box's colours are all nearer to the candidate nearest
// the box's middle than to; for a histogram cell, also those dropped that
// any other candidate shadows so.
std::size_t ColourMapper::findCandidates(const uint32_t* from, std::size_t count, int cell,
                                         int bits, uint32_t* to) {
    const CellBox box = boxOf(cell, bits);
    const int half = box.span / 2;
    auto fromMiddle = [&](uint32_t e) {
        const Levels v(e);
        const int dr = v.r - box.low[0] - half;
        const int dg = v.g - box.low[1] - half;
        const int db = v.b - box.low[2] - half;
        return dr * dr + dg * dg + db * db;
    };
    std::size_t nearest = 0;
    int least = std::numeric_limits<int>::max();
    for (std::size_t k = 0; k < count; ++k) {
        const int d = fromMiddle(from[k]);
        if (d < least) least = d, nearest = k;
    }
    const Levels f(from[nearest]);
    std::size_t found = 0;
    for (std::size_t k = 0; k < count; ++k)
        if (k == nearest || !shadows(f, Levels(from[k]), box)) to[found++] = from[k];
    if (bits != kCellBits) return found;
    std::array<bool, kQuantisedColours> dropped{};
    for (std::size_t i = 0; i < found; ++i)
        for (std::size_t j = 0; j < found && !dropped[i]; ++j)
            dropped[i] = j != i && shadows(Levels(to[j]), Levels(to[i]), box);
    std::size_t left = 0;
    for (std::size_t i = 0; i < found; ++i)
        if (!dropped[i]) to[left++] = to[i];
    return left;
}

uint32_t ColourMapper::boxCandidates(int level, int box) {
    uint32_t& record = boxes_[static_cast<std::size_t>(level)][static_cast<std::size_t>(box)];
    if (record) return record;
    const int bits = kBoxBits[static_cast<std::size_t>(level)];
    const uint32_t* from = distinctEntries_.data();
    std::size_t count = distinctEntries_.size();
    if (level > 0) {
        const uint32_t up = boxCandidates(level - 1, parentOf(box, bits));
        from = candidates_.data() + (up >> 8);
        count = (up & 0xFF) + 1;
    }
    std::array<uint32_t, kQuantisedColours> found;
    const std::size_t n = findCandidates(from, count, box, bits, found.data());
    const std::size_t first = candidates_.size();
    candidates_.insert(candidates_.end(), found.begin(),
                       found.begin() + static_cast<std::ptrdiff_t>(n));
    return record = static_cast<uint32_t>(first) << 8 | static_cast<uint32_t>(n - 1);
}

uint64_t ColourMapper::cellCandidates(int cell) {
    const uint32_t up = boxCandidates(kBoxLevels - 1, parentOf(cell, kCellBits));
    std::array<uint32_t, kQuantisedColours> found;
    const std::size_t n = findCandidates(candidates_.data() + (up >> 8), (up & 0xFF) + 1, cell,
                                         kCellBits, found.data());
    uint64_t record = n;
    if (n <= kInlineCandidates) {
        for (std::size_t k = 0; k < n; ++k)
            record |= static_cast<uint64_t>(found[k] >> 24) << (8 * (k + 1));
    } else {
        // More than the record holds: their count and they in candidates_,
        // where the record points.
        record = kManyCandidates | static_cast<uint64_t>(candidates_.size()) << 8;
        candidates_.push_back(static_cast<uint32_t>(n));
        candidates_.insert(candidates_.end(), found.begin(),
                           found.begin() + static_cast<std::ptrdiff_t>(n));
    }
    cells_[static_cast<std::size_t>(cell)] = record;
    return record;
}

namespace {

// The squared distance from a colour to an entry (as a candidate) above the
// entry's palette index: the least of these is the nearest entry, and of two
// equally near the first.
inline uint32_t rankOf(uint32_t e, int r, int g, int b) {
    const int dr = static_cast<int>((e >> 16) & 0xFF) - r;
    const int dg = static_cast<int>((e >> 8) & 0xFF) - g;
    const int db = static_cast<int>(e & 0xFF) - b;
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db) << 8 | e >> 24;
}

}  // namespace

// The nearest entry to a colour whose cell's record is `record`. Takes the
// entries as a pointer, not through the object: stores of palette indexes
// (bytes) may alias any member, which would have to be read again.
inline uint8_t ColourMapper::nearestOf(uint64_t record, const uint32_t* entries, int r, int g,
                                       int b) const {
    const auto count = static_cast<unsigned>(record & 0xFF);
    if (count == 1) return static_cast<uint8_t>(record >> 8);
    uint32_t best = std::numeric_limits<uint32_t>::max();
    if (count != kManyCandidates) {
        for (unsigned k = 0; k < count; ++k)
            best = std::min(best, rankOf(entries[(record >> (8 * (k + 1))) & 0xFF], r, g, b));
    } else {
        const uint32_t* c = candidates_.data() + (record >> 8);
        for (uint32_t k = 1; k <= c[0]; ++k) best = std::min(best, rankOf(c[k], r, g, b));
    }
    return static_cast<uint8_t>(best);
}

uint8_t ColourMapper::nearest(int r, int g, int b) {
    const int cell = cellOf(r, g, b);
    uint64_t record = cells_[static_cast<std::size_t>(cell)];
    if (!record) record = cellCandidates(cell);
    return nearestOf(record, entries_.data(), r, g, b);
}

void ColourMapper::mapExact(RgbRow row, uint8_t* indexes) {
    // Every colour has its own entry: runs of one colour look it up once.
    uint32_t last = std::numeric_limits<uint32_t>::max();
    uint8_t lastIndex = 0;
    for (int x = 0; x < width_; ++x) {
        const uint32_t colour = packRgb(row.red[x], row.green[x], row.blue[x]);
        if (colour != last) {
            last = colour;
            const auto at = std::lower_bound(exactColours_.begin(), exactColours_.end(), colour);
            lastIndex = at != exactColours_.end() && *at == colour
                            ? exactIndexes_[static_cast<std::size_t>(at - exactColours_.begin())]
                            : nearest(row.red[x], row.green[x], row.blue[x]);
        }
        indexes[x] = lastIndex;
    }
}

void ColourMapper::mapRow(RgbRow row, uint8_t* indexes) {
    if (!diffuse_) return mapExact(row, indexes);
    // Locals the compiler can keep in registers: stores of indexes (bytes)
    // could otherwise alias every member.
    const int32_t* carried = thisRow_.data();
    int32_t* below = nextRow_.data();
    const Rgb* palette = palette_.data();
    const uint64_t* cells = cells_.data();  // never moves
    const uint32_t* entries = entries_.data();
    // A level with the error carried to it, through the two tables.
    const int8_t* taken = taken_.data() + kMostCarried;
    const uint8_t* levels = levels_.data() + kCarriedErrorLimit;
    auto take = [&](int level, int32_t error) { return levels[level + taken[error]]; };
    // Per channel, the last pixel's error (which also gives the share from
    // the left) and what the place below it holds so far: that place is
    // written once this pixel's share is added.
    int lastR = 0, lastG = 0, lastB = 0;
    int placeR = 0, placeG = 0, placeB = 0;
    const uint8_t* red = row.red;
    const uint8_t* green = row.green;
    const uint8_t* blue = row.blue;
    const int width = width_;
    for (int x = 0; x < width; ++x, carried += kChannels) {
        const int r = take(red[x], carried[0] + lastR * kErrorRight);
        const int g = take(green[x], carried[1] + lastG * kErrorRight);
        const int b = take(blue[x], carried[2] + lastB * kErrorRight);
        const int cell = cellOf(r, g, b);
        const uint64_t record = cells[cell] ? cells[cell] : cellCandidates(cell);
        const uint8_t index = nearestOf(record, entries, r, g, b);
        const Rgb got = palette[index];
        const int errorR = r - got.r;
        const int errorG = g - got.g;
        const int errorB = b - got.b;
        if (x > 0) {
            int32_t* place = below + kChannels * (x - 1);
            place[0] = placeR + errorR * kErrorBelowLeft;
            place[1] = placeG + errorG * kErrorBelowLeft;
            place[2] = placeB + errorB * kErrorBelowLeft;
        }
        placeR = lastR * kErrorBelowRight + errorR * kErrorBelow;
        placeG = lastG * kErrorBelowRight + errorG * kErrorBelow;
        placeB = lastB * kErrorBelowRight + errorB * kErrorBelow;
        lastR = errorR, lastG = errorG, lastB = errorB;
        indexes[x] = index;
    }
    int32_t* place = below + kChannels * (width - 1);
    place[0] = placeR;
    place[1] = placeG;
    place[2] = placeB;
    std::swap(thisRow_, nextRow_);
}

}  // namespace kam
