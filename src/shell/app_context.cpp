/*
 * Builds the start-up context: the window settings keep their header defaults and the icon is
 * painted pixel by pixel in code.
 */
#include "shell/app_context.hpp"

#include <cstdlib>

namespace zorva::shell {

namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

constexpr Rgba NAVY{0x14, 0x21, 0x3d, 0xff};
constexpr Rgba LIGHT{0xe8, 0xee, 0xf7, 0xff};
constexpr Rgba CYAN{0x22, 0xd3, 0xee, 0xff};

// The index is not checked, so x and y must lie in 0 to ICON_SIZE - 1; pixel (1, 1) starts at byte
// (32 + 1) * 4 = 132.
void put(IconPixels& px, int x, int y, Rgba c) {
    auto* p = &px[(static_cast<std::size_t>(y) * ICON_SIZE + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

// Navy square, a light "Z" and a cyan bar across the lower part.
IconPixels draw_icon() {
    IconPixels px{};
    for (int y = 0; y < ICON_SIZE; ++y)
        for (int x = 0; x < ICON_SIZE; ++x) put(px, x, y, NAVY);
    for (int x = 8; x < 24; ++x)
        for (int t = 0; t < 3; ++t) put(px, x, 5 + t, LIGHT), put(px, x, 18 + t, LIGHT);
    for (int y = 8; y < 18; ++y) {
        // The stroke's centre runs from x = 23 at y = 8 to 23 - 135 / 10 = 10 at y = 17; the test
        // below clips it to the bars' columns.
        int x = 23 - (y - 8) * 15 / 10;
        for (int t = -1; t <= 1; ++t)
            if (x + t >= 8 && x + t < 24) put(px, x + t, y, LIGHT);
    }
    for (int y = 24; y < 28; ++y)
        for (int x = 4; x < 28; ++x) put(px, x, y, CYAN);
    return px;
}

}  // namespace

AppContext build_app_context() {
    AppContext ctx;
    ctx.icon = draw_icon();
    return ctx;
}

}  // namespace zorva::shell
