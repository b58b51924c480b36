// Character attributes: bold, underline in four modes, strikeout and the
// one-character scripts.
#include "decoder.h"

namespace wp4 {
namespace {

// The on and off codes. Each acts only when it changes its flag; a repeated
// code sends nothing. Attribute 0 stands for the attribute of the current
// underline mode.
struct Switch {
    int code;
    uint8_t WpfSave::*flag;
    uint8_t on;
    int attr;
};

constexpr Switch kSwitches[] = {
    {0x92, &WpfSave::Strikeout, 1, SO_ATTR_STRIKEOUT}, {0x93, &WpfSave::Strikeout, 0, SO_ATTR_STRIKEOUT},
    {0x94, &WpfSave::Underline, 1, 0},                 {0x95, &WpfSave::Underline, 0, 0},
    {0x9C, &WpfSave::Bold, 0, SO_ATTR_BOLD},           {0x9D, &WpfSave::Bold, 1, SO_ATTR_BOLD},
};

}  // namespace

// The end of a one-character script, after the character it applies to:
// attribute 10 for 0xBD (ScriptPending 1), 11 for 0xBC.
void EndScript(WpfProc *p) {
    SoAttr(p, p->WpfSave.ScriptPending == 1 ? SO_ATTR_SCRIPT_BD : SO_ATTR_SCRIPT_BC, 0);
    p->WpfSave.ScriptPending = 0;
}

// 0x92/0x93 strikeout, 0x94/0x95 underline, 0x9C/0x9D bold.
//
// Format notes: the flag tests compare the whole byte, so only a flag that
// holds exactly the other value changes. Underline is sent with the
// attribute of the current mode; a mode above 3 changes the flag silently.
int Attribute(Decoder &d, int code, int) {
    WpfSave &s = d.save();
    for (const Switch &sw : kSwitches) {
        if (sw.code != code) continue;
        if (s.*sw.flag != (sw.on ^ 1)) break;  // not exactly the other state
        s.*sw.flag = sw.on;
        int attr = sw.attr != 0 ? sw.attr : UnderlineAttribute(s.UnderlineMode);
        if (attr != 0) SoAttr(d.proc, attr, sw.on);
        break;
    }
    return kGoOn;
}

// 0xBC, 0xBD: a script for the next character only, begun every time.
int Script(Decoder &d, int code, int) {
    bool bd = code == 0xBD;
    d.save().ScriptPending = bd ? 1 : 2;
    SoAttr(d.proc, bd ? SO_ATTR_SCRIPT_BD : SO_ATTR_SCRIPT_BC, 1);
    return kGoOn;
}

// 0xDA x m 0xDA: the underline mode, m AND 3. While underline is on, a
// different mode ends the old attribute and starts the new one (modes 1
// and 3 share attribute 5 and still send both). The mode is stored even
// while underline is off, and before the closing code is checked.
int UnderlineModeCode(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    Skip(d, len - 1);
    unsigned mode = static_cast<unsigned>(GETC(d.in)) & 3u;  // -1 at end of file gives 3
    if (s.Underline != 0 && s.UnderlineMode != mode) {
        int old = UnderlineAttribute(s.UnderlineMode);
        if (old != 0) SoAttr(d.proc, old, 0);
        SoAttr(d.proc, UnderlineAttribute(mode), 1);
    }
    s.UnderlineMode = static_cast<uint8_t>(mode);
    return CloseCode(d, code);
}

}  // namespace wp4
