// The cells of a tab line (html_layout.h).
#include "html_layout.h"

#include <algorithm>

namespace wp4host {
namespace html {

namespace {

// [from, to) as a cell that stays inside the text area.
Cell Fit(int64_t from, int64_t to, char align, bool text, bool leader, int64_t edge) {
    int64_t w = std::max<int64_t>(to - from, 0);
    w = from < edge ? std::min(w, edge - from) : std::min(w, std::max<int64_t>(edge, 0));
    return {from, w, align, text, leader};
}

}  // namespace

Cells CellsOf(const layout::Segment &s, int64_t next, bool leftLeader, int64_t edge) {
    Cells c;
    int64_t to;
    switch (s.align) {
    case layout::Align::Left:
        // At the line's end the text simply follows.
        if (next >= 0) c.add(Fit(s.start, next, 'l', true, leftLeader, edge));
        return c;
    case layout::Align::Centre: {
        // Centred on the stop, as far on both sides as the room allows: to
        // the segment's start on the left, to where the next segment
        // begins and to the edge on the right.
        int64_t half = s.anchor - s.start;
        if (next >= 0) half = std::min(half, next - s.anchor);
        if (s.anchor < edge) half = std::min(half, edge - s.anchor);
        half = std::max(half, (s.width + 1) / 2);
        int64_t from = std::max(s.anchor - half, s.start);
        if (from > s.start) c.add(Fit(s.start, from, 'l', false, false, edge));
        to = s.anchor + half;
        c.add(Fit(from, to, 'm', true, s.leader, edge));
        break;
    }
    default:  // right, and decimal up to its alignment character: ends at the stop
        to = s.end();
        c.add(Fit(s.start, to, 'r', true, s.leader, edge));
        break;
    }
    if (next > to) c.add(Fit(to, next, 'l', false, leftLeader, edge));
    return c;
}

}  // namespace html
}  // namespace wp4host
