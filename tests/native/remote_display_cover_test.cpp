#include "remote/posix/portable/display_cover.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using cvr::CoverPicture;
using cvr::CoverRect;

CoverPicture Filled(int width, int height, uint32_t colour) {
    CoverPicture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<size_t>(width) * height, colour);
    return p;
}

// The picture as rows of characters: '.' for 0, else 'a' + the pixel's value - 1.
std::vector<std::string> Rows(const CoverPicture& p) {
    std::vector<std::string> rows;
    for (int y = 0; y < p.height; ++y) {
        std::string row;
        for (int x = 0; x < p.width; ++x) {
            const uint32_t v = p.pixels[static_cast<size_t>(y) * p.width + x];
            row += v == 0 ? '.' : static_cast<char>('a' + v - 1);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(DisplayCover, FillIsClippedToThePicture) {
    struct Case {
        CoverRect rect;
        std::vector<std::string> rows;
    } cases[] = {
        {{1, 1, 2, 1}, {"....", ".aa.", "...."}},
        // over the right and lower edges
        {{2, 1, 5, 5}, {"....", "..aa", "..aa"}},
        // over the left and upper edges
        {{-3, -2, 4, 3}, {"a...", "....", "...."}},
        // wholly outside, and empty
        {{4, 0, 2, 2}, {"....", "....", "...."}},
        {{1, 1, 0, 1}, {"....", "....", "...."}},
        // far edges past the largest int: up to the picture's edge, never beyond it
        {{2, 0, INT_MAX, 1}, {"..aa", "....", "...."}},
        {{INT_MAX, 1, INT_MAX, 1}, {"....", "....", "...."}},
        {{-2, INT_MAX - 1, 3, INT_MAX}, {"....", "....", "...."}},
        // negative sizes, and near edges past the smallest int: nothing
        {{INT_MIN + 1, 0, -2, 1}, {"....", "....", "...."}},
        {{2, 1, -1, -1}, {"....", "....", "...."}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {"....", "....", "...."}},
    };
    for (const Case& c : cases) {
        CoverPicture p = Filled(4, 3, 0);
        cvr::FillCoverRect(&p, c.rect, 1);
        EXPECT_EQ(Rows(p), c.rows)
            << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
    }
    // A picture with rows but no columns, or columns but no rows: nothing to fill.
    for (const CoverPicture& empty : {Filled(0, 3, 0), Filled(4, 0, 0), Filled(0, 0, 0)}) {
        CoverPicture p = empty;
        cvr::FillCoverRect(&p, CoverRect{0, 0, 4, 3}, 1);
        EXPECT_TRUE(p.pixels.empty());
    }
}

TEST(DisplayCover, DrawScaledTakesEachPointFromItsSourcePoint) {
    // A 2x2 source (a b / c d), its unused byte set: drawn without it.
    const uint32_t source[] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
    struct Case {
        CoverRect from, to;
        std::vector<std::string> rows;
    } cases[] = {
        // twice the size, at an offset
        {{0, 0, 2, 2}, {1, 0, 4, 4}, {".aabb.", ".aabb.", ".ccdd.", ".ccdd."}},
        // the same size, half of it off the picture's right edge
        {{0, 0, 2, 2}, {5, 1, 2, 2}, {"......", ".....a", ".....c", "......"}},
        // a part of the source (its right column), three times as high
        {{1, 0, 1, 2}, {0, 0, 1, 3}, {"b.....", "d.....", "d.....", "......"}},
        // a part reaching past the source: only what the source has
        {{1, 1, 5, 5}, {0, 0, 2, 2}, {"dd....", "dd....", "......", "......"}},
        // nothing to draw into
        {{0, 0, 2, 2}, {0, 0, 0, 2}, {"......", "......", "......", "......"}},
        // a place reaching far past the picture: the points the picture holds, from the source
        // points they scale from (the whole source spread over 2^31 - 1 columns: all 'a')
        {{0, 0, 2, 2}, {2, 1, INT_MAX, 2}, {"......", "..aaaa", "..cccc", "......"}},
        {{0, 0, 2, 2}, {INT_MIN + 1, 0, -2, 2}, {"......", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        CoverPicture p = Filled(6, 4, 0);
        cvr::DrawScaled(source, 2, 2, c.from, &p, c.to);
        EXPECT_EQ(Rows(p), c.rows)
            << c.to.x << "," << c.to.y << " " << c.to.width << "x" << c.to.height;
    }
}

}  // namespace
