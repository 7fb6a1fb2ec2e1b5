#pragma once

#include "engine/QdxWriter.h"

#include <string>
#include <vector>

namespace orvello::tools
{

/** A PNG picture of an instrument's mapping: one key × velocity plane per group, stacked, with
    each zone a labelled rectangle (its number in the group), its root key marked by a line and
    looped zones shaded. Drawn in memory, no display needed. */
class MappingPicture
{
public:
    // The geometry, for whoever reads the picture: key k spans x from left + k * keyWidth,
    // velocity v spans y from top of the plane + (127 - v) * velocityHeight.
    static constexpr int keyWidth = 8;
    static constexpr int velocityHeight = 2;
    static constexpr int left = 40;
    static constexpr int titleHeight = 24;
    static constexpr int planeHeight = 128 * velocityHeight;
    static constexpr int groupHeight = titleHeight + planeHeight + 16;
    static constexpr int width = left + 128 * keyWidth + 16;

    static constexpr unsigned background = 0xFFFFFFFF;
    static constexpr unsigned plane = 0xFFF2F2F2;
    static constexpr unsigned playedFill = 0xFF9FC5E8;
    static constexpr unsigned loopedFill = 0xFF3D85C6;
    static constexpr unsigned rootMark = 0xFFCC0000;

    /** The PNG bytes. False (with error) when the picture cannot be encoded. */
    static bool draw (const QdxWriter& instrument, std::vector<unsigned char>& png, std::string& error);
};

} // namespace orvello::tools
