#pragma once

// Where each glyph of the LED atlas lies: its left column and width in the
// 275 x 8 atlas image and how far the pen moves after it, in atlas pixels.
// Every glyph spans the full atlas height. The artwork generator reads this
// table to place the glyphs it draws.

#include <array>

namespace talmera::d808map {

struct Glyph {
    int ch;
    int x;
    int w;  // 0 draws nothing
    int advance;
};

constexpr int kAtlasWidth = 275;
constexpr int kAtlasHeight = 8;

constexpr std::array<Glyph, 49> kGlyphs{{
    {32, 0, 0, 4},   {65, 0, 5, 6},   {66, 6, 5, 6},   {67, 12, 5, 6},  {68, 18, 5, 6},  {69, 24, 5, 6},
    {70, 30, 5, 6},  {71, 36, 5, 6},  {72, 42, 5, 6},  {73, 48, 2, 3},  {74, 51, 4, 5},  {75, 56, 6, 7},
    {76, 63, 4, 5},  {77, 68, 7, 8},  {78, 76, 6, 7},  {79, 83, 6, 7},  {80, 90, 5, 6},  {81, 96, 6, 7},
    {82, 103, 5, 6}, {83, 109, 4, 5}, {84, 114, 6, 7}, {85, 121, 5, 6}, {86, 127, 6, 7}, {87, 134, 7, 8},
    {88, 142, 6, 7}, {89, 149, 6, 7}, {90, 156, 5, 6}, {48, 162, 5, 6}, {49, 168, 3, 4}, {50, 172, 5, 6},
    {51, 178, 5, 6}, {52, 184, 5, 6}, {53, 190, 5, 6}, {54, 196, 5, 6}, {55, 202, 5, 6}, {56, 208, 5, 6},
    {57, 214, 5, 6}, {45, 220, 4, 5}, {43, 225, 5, 6}, {46, 231, 2, 3}, {58, 234, 2, 3}, {37, 237, 6, 7},
    {47, 244, 3, 4}, {40, 248, 3, 4}, {41, 252, 3, 4}, {33, 256, 2, 3}, {63, 259, 5, 6}, {95, 265, 6, 7},
    {44, 272, 2, 3},
}};

}  // namespace talmera::d808map
