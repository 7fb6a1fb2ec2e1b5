#pragma once

#include <memory>
#include <vector>

class MZone;

// The zones of a group listed per note (0..127) and velocity (0..127), each cell
// in the group's zone order, so a note finds its candidates with one lookup.
class ZoneTable
{
public:
    using Cell = std::vector<MZone*>;

    ZoneTable();

    /** The zones answering a note and velocity; both must lie in 0..127. [any thread] */
    const Cell& at (int note, int velocity) const { return cells[(note << 7) | velocity]; }

    /** Lists a zone appended last to the group in every cell its key and velocity
        ranges cover; the cells then hold what a full rebuild over the group's
        zones would. [loader thread] */
    void append (MZone* zone);

    /** Empties every cell and lists the zones again in the given order, e.g.
        after a zone's ranges changed. [loader thread] */
    void rebuild (const std::vector<MZone*>& zones);

    bool operator== (const ZoneTable& other) const;

private:
    std::unique_ptr<Cell[]> cells;
};
