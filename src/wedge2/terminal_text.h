// The bytes between the parent and a pseudo console: the plain-text view of
// what the pseudo console writes, and the parent's line ends as the Enter
// key. Both are streams: a sequence or a line end may be split anywhere
// between two reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wedge::wedge2 {

// Takes the VT sequences out of a pseudo console's output and keeps the
// text (every byte from 0x20 on but DEL, so UTF-8 passes whole), TAB and
// line ends:
//
//   CR LF, LF           kept; CRs in a row before an LF count as one
//                       (a pseudo console writes "\r\r\n" for "\r\n")
//   CR before other     one CR, when text follows it
//   ESC [ ... final     CSI: dropped, but cursor forward (ESC [ n C) becomes
//                       n spaces, at most `columns` (runs of blanks come
//                       that way)
//   ESC ] ... BEL/ST    OSC (the title, for one), and DCS, SOS, PM, APC:
//                       dropped up to BEL or ESC \ (an ESC that begins no ST
//                       ends the string and starts a sequence of its own)
//   ESC, intermediates, final   any other escape sequence: dropped
//   other controls, DEL dropped (BEL, BS, ...)
//
// A control within a CSI or an escape sequence breaks the sequence off and
// counts as itself. What an unfinished sequence holds at the end is dropped.
class PlainText {
public:
    explicit PlainText(uint16_t columns = 80) : columns_(columns == 0 ? 1 : columns) {}

    // The plain text of `bytes`, appended to `out`.
    void Feed(std::string_view bytes, std::string* out);
    // At the end of the stream: a CR still held back.
    void Finish(std::string* out);

private:
    enum class State { Text, Escape, EscapeIntermediate, Csi, String, StringEscape };
    void Text(char byte, std::string* out);
    void FlushCr(std::string* out);
    void EndCsi(char final, std::string* out);

    uint16_t columns_;
    State state_ = State::Text;
    bool pendingCr_ = false;
    // The CSI so far: its first parameter, whether it has others or a
    // private marker or intermediates (then it is no plain cursor forward).
    uint32_t parameter_ = 0;
    bool plainForward_ = true;
};

// What the parent writes, for a pseudo console's input: CR LF, LF and CR
// each become one CR, the Enter key of a terminal; every other byte passes.
class EnterKeys {
public:
    void Feed(std::string_view bytes, std::string* out);

private:
    bool afterCr_ = false;
};

}  // namespace wedge::wedge2
