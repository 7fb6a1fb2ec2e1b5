#pragma once

#include <cstdint>
#include <span>
#include <vector>

class MZone;

// The zones of a group listed per note (0..127) and velocity (0..127), each cell
// in the group's zone order, so a note finds its candidates with one lookup.
//
// Cells with the same list share it: each cell holds the index of its list, and
// a zone appended over a cell moves the cell to the list extended by that zone.
// An empty group holds no cell indices at all.
class ZoneTable
{
public:
    using Cell = std::span<MZone* const>;

    /** The zones answering a note and velocity; both must lie in 0..127. Valid
        until the table next changes. [any thread] */
    Cell at (int note, int velocity) const
    {
        if (listOfCell.empty())
            return {};
        const auto& list = lists[listOfCell[static_cast<std::size_t> ((note << 7) | velocity)]];
        return { storage.data() + list.first, list.size };
    }

    /** Lists a zone appended last to the group in every cell its key and velocity
        ranges cover; the cells then hold what a full rebuild over the group's
        zones would. [loader thread] */
    void append (MZone* zone);

    /** Empties every cell and lists the zones again in the given order, e.g.
        after a zone's ranges changed. [loader thread] */
    void rebuild (const std::vector<MZone*>& zones);

    /** Every cell lists the same zones in the same order. */
    bool operator== (const ZoneTable& other) const;

private:
    struct List
    {
        std::uint32_t first = 0;    // in storage
        std::uint32_t size = 0;
        std::uint32_t cells = 0;    // cells holding the list
        // Scratch of one append: the cells it covers and the list they move to.
        std::uint32_t append = 0;
        std::uint32_t covered = 0;
        std::uint16_t target = 0;
    };

    /** Appends a copy of the list's zones to the storage; where the copy starts. */
    std::uint32_t copyToEnd (const List& list);
    void compact();

    std::vector<std::uint16_t> listOfCell;   // 128 x 128 list indices, or none while empty
    std::vector<List> lists { List { 0, 0, 128 * 128 } }; // list 0 is the empty one
    std::vector<MZone*> storage;
    std::size_t unusedStorage = 0;           // entries no list holds any more
    std::vector<std::uint16_t> touched;
    std::uint32_t appendCount = 0;
};
