// tablerun.h - lines in the same tab columns become a table, inside the
// host kit (the Markdown and pandoc JSON writers).
//
// A writer hands over each finished line of the main text that may be a
// table row, with its key: the tab columns it reached (per tab the kind and
// place of its stop) and whatever else must agree (the left margin). Two or
// more such lines in a row with the same key are a table; a candidate alone
// is a paragraph. Only the line before is held, so memory stays flat
// whatever the length of the table.
#ifndef WP4HOST_TABLERUN_H
#define WP4HOST_TABLERUN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wp4host {

// The tab cells of a writer's line beside its text: where each cell after
// the first begins in the text, and the key (per tab the kind and place of
// its stop, then the line's left margin once it ends).
struct TabCells {
    std::vector<size_t> cells;
    std::vector<int64_t> key;
    bool cellMode = true;  // tabs end cells (else they stand in the text)

    void clearCells() {
        cells.clear();
        key.clear();
    }

    size_t cellCount() const { return cells.size() + 1; }
    // The bytes a line holds with `text` bytes of text: a line of tabs
    // alone grows only its cells.
    size_t held(size_t text) const { return text + cells.size() * sizeof(size_t) + key.size() * sizeof(int64_t); }
};

// What a line of the main text written as it went still holds, its cells
// joined; the line begins anew, in cells. `Line` has appendJoined() and
// clear().
template <class Line>
std::string TakeRest(Line &l) {
    std::string rest;
    l.appendJoined(rest);
    l.clear();
    l.cellMode = true;
    return rest;
}

// `Line` has a member `key` (std::vector<int64_t>).
template <class Line>
class TableRun {
public:
    // What becomes of the lines.
    class Writer {
    public:
        virtual void paragraph(const Line &l) = 0;   // a candidate that is no row after all
        virtual void tableBegin(const Line &first) = 0;  // the first row (a second of its key follows)
        virtual void row(const Line &l) = 0;         // every further row
        virtual void tableEnd() = 0;

    protected:
        ~Writer() = default;
    };

    static constexpr size_t kMaxCells = 64;  // more tabs than this: never a table row

    explicit TableRun(Writer &w) : w_(w) {}

    // A line that may be a row.
    void candidate(Line &&l) {
        if (table_ && l.key == key_) return w_.row(l);
        if (held_ && !table_ && held_->key == l.key) {
            w_.tableBegin(*held_);
            w_.row(l);
            table_ = true;
            key_ = std::move(held_->key);
            held_.reset();
            return;
        }
        end();
        held_ = std::make_unique<Line>(std::move(l));
    }

    // A main-text line that ends: a left-aligned one of tab cells (at most
    // kMaxCells) is a candidate, keyed also by its left margin, and `l`
    // begins anew. False: it is none (the writer writes it as it is).
    bool offer(Line &l, bool leftAligned, int64_t left) {
        if (l.cells.empty() || l.cellCount() > kMaxCells || !leftAligned) return false;
        l.key.push_back(left);
        candidate(std::move(l));
        l = Line();
        return true;
    }

    // Before any other block: the line held is a paragraph, an open table
    // ends.
    void end() {
        if (held_) {
            w_.paragraph(*held_);
            held_.reset();
        }
        if (table_) {
            w_.tableEnd();
            table_ = false;
            key_.clear();
        }
    }

    // A line is held or a table is open: what must follow the blocks
    // written so far waits.
    bool busy() const { return held_ || table_; }

private:
    Writer &w_;
    std::unique_ptr<Line> held_;
    bool table_ = false;
    std::vector<int64_t> key_;
};

}  // namespace wp4host

#endif
