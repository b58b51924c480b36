// html_layout.h - the line layout of the HTML page, inside the host kit:
// which cells a tab line becomes. Pure: twips in, cells out.
//
// A tab line is a row of inline blocks ("cells") whose widths put each
// segment's text where the document puts it: a left segment's text begins
// at its stop, a right segment's ends at it, a centred one is centred on
// it, a decimal one's alignment character stands at it (the structure
// layer ends the decimal segment there). Positions are twips from the left
// margin; `edge` is where the text area ends on that line (the right
// margin less the right indent). No cell passes the edge: a cell that
// would is cut at the edge and its text wraps inside it, and a cell that
// begins at or past the edge goes to the next line (it is no wider than
// the text area), so no line ever reaches past the text area.
#ifndef WP4HOST_HTML_LAYOUT_H
#define WP4HOST_HTML_LAYOUT_H

#include <cstdint>

#include "wp4structure.hpp"

namespace wp4host {
namespace html {

struct Cell {
    int64_t from = 0, width = 0;
    char align = 'l';     // 'l' left, 'r' right, 'm' centred: how its text sits in it
    bool text = false;    // holds the segment's text (else an empty gap)
    bool leader = false;  // dots fill it up to the text
};

struct Cells {
    Cell cell[3];
    int count = 0;
    void add(const Cell &c) { cell[count++] = c; }
};

// The cells that end `ended` where `next` begins (`leftLeader`: the next
// segment's stop is a left stop with a dot leader, which fills the gap
// before it). `next` -1: the line ends here (or a decimal segment ends at
// its alignment character), and a centred segment reaches as far to the
// right as its start is to the left of its stop.
Cells CellsOf(const layout::Segment &ended, int64_t next, bool leftLeader, int64_t edge);

}  // namespace html
}  // namespace wp4host

#endif
