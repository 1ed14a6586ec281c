/*
 * Reduces a picture to at most maxColours palette colours plus one byte index per pixel. Every
 * pixel enters one box, repeats included. The loop keeps splitting the box whose widest channel
 * spread is largest, at that channel's median. Each palette entry is the rounded mean of one box,
 * and each pixel then takes the index of the nearest entry by squared RGB distance.
 */
#include "MedianCut.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <limits>

namespace artwork {

namespace {

using Colours = std::vector<QRgb>;

int channel(QRgb c, int which)
{
    return which == 0 ? qRed(c) : which == 1 ? qGreen(c) : qBlue(c);
}

struct Box {
    Colours colours;
    int widestChannel = 0;
    int spread = 0;
};

// The strict comparison leaves ties to the earliest channel, so equal red and green spreads pick
// red; a single-colour box keeps spread 0.
Box makeBox(Colours colours)
{
    Box box{std::move(colours), 0, 0};
    for (int ch = 0; ch < 3; ++ch) {
        const auto [lo, hi] = std::minmax_element(box.colours.begin(), box.colours.end(),
            [ch](QRgb a, QRgb b) { return channel(a, ch) < channel(b, ch); });
        const int spread = channel(*hi, ch) - channel(*lo, ch);
        if (spread > box.spread) {
            box.spread = spread;
            box.widestChannel = ch;
        }
    }
    return box;
}

QRgb average(const Colours &colours)
{
    std::array<long long, 3> sum{};
    for (QRgb c : colours)
        for (int ch = 0; ch < 3; ++ch)
            sum[std::size_t(ch)] += channel(c, ch);
    const auto n = static_cast<long long>(colours.size());
    // Adding n / 2 rounds to the nearest value: a sum of 5 over n = 2 gives 3.
    return qRgb(int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n));
}

} // namespace

IndexedPicture quantise(const QImage &picture, int maxColours)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    IndexedPicture out;
    out.width = rgb.width();
    out.height = rgb.height();

    Colours all;
    all.reserve(std::size_t(out.width) * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            all.push_back(rgb.pixel(x, y) | 0xff000000u);

    // Each pixel counts, not each distinct colour: large areas such as the sky
    // get more palette entries, which is where banding would show.
    std::vector<Box> boxes;
    boxes.push_back(makeBox(std::move(all)));
    while (int(boxes.size()) < maxColours) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) {
            return a.spread < b.spread;
        });
        // Once the widest box has no spread, every box holds a single colour and no split can
        // separate anything.
        if (widest->spread == 0)
            break;
        Colours colours = std::move(widest->colours);
        const int ch = widest->widestChannel;
        std::sort(colours.begin(), colours.end(), [ch](QRgb a, QRgb b) {
            return channel(a, ch) != channel(b, ch) ? channel(a, ch) < channel(b, ch) : a < b;
        });
        // Split between two different values so neither half is empty.
        std::size_t cut = colours.size() / 2;
        const int median = channel(colours[cut], ch);
        // Moves the cut down to the start of the run of median values, so equal values stay
        // together in the upper half. For 3, 3, 3, 7 the cut steps from 2 down to 0, so the
        // fallback moves it up past the 3s to 3, giving 3, 3, 3 and 7.
        while (cut > 0 && channel(colours[cut - 1], ch) == median)
            --cut;
        if (cut == 0) {
            cut = colours.size() / 2;
            while (cut < colours.size() && channel(colours[cut], ch) == median)
                ++cut;
        }
        Colours upper(colours.begin() + std::ptrdiff_t(cut), colours.end());
        colours.resize(cut);
        *widest = makeBox(std::move(colours));
        boxes.push_back(makeBox(std::move(upper)));
    }

    for (const Box &box : boxes)
        out.palette.push_back(average(box.colours));

    out.indices.reserve(std::size_t(out.width) * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const QRgb c = rgb.pixel(x, y);
            int best = 0;
            int bestDistance = std::numeric_limits<int>::max();
            for (int i = 0; i < out.palette.size(); ++i) {
                const QRgb q = out.palette[i];
                const int dr = qRed(c) - qRed(q), dg = qGreen(c) - qGreen(q), db = qBlue(c) - qBlue(q);
                const int d = dr * dr + dg * dg + db * db;
                // The strict comparison keeps the lowest index on equal distances.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            out.indices.push_back(std::uint8_t(best));
        }
    }
    return out;
}

} // namespace artwork
