// Whether a signal request's bytes are JSON text: the device's test before it passes
// the request on to the host's handler, which gets the bytes unchanged.
//
// jsoncpp's reader recurses once per level of nesting and gives up only past 1,000
// levels, by which time a few hundred bytes of stack a level have overrun a host
// thread's stack. Signal requests are a flat object, so the reader that tests them is
// told to stop at MAX_SIGNAL_NESTING: the depth is counted by the parser that reads
// the text, whatever tokens the nesting hides among (comments, stray separators).
#pragma once

// How many arrays and objects a value of a signal request may lie inside. An empty
// array or object one level further holds no value and is let through.
inline constexpr int MAX_SIGNAL_NESTING = 64;

// True when the `inLen` bytes at `in` (no terminating zero needed) begin with one JSON
// value as jsoncpp's default Json::Reader reads it: comments allowed anywhere between
// tokens, any scalar or container at the top, whatever follows the first value
// ignored. False for no bytes, for text that does not parse, and for a value nested
// deeper than MAX_SIGNAL_NESTING.
//
// It differs from Json::Reader::parse only where jsoncpp's two readers differ beyond
// their settings. A number written with a leading '+' is read wherever a value may
// stand ("+5", "[1,+2.5e3]", {"a":+5}), where the Reader refuses the '+'. "-I" is taken
// as a misspelt -Infinity rather than as "-" (read as zero) and a stray "I", which
// changes the verdict only at the top level, where the Reader ignores what follows a
// value, or after a comment inside an object, where the Reader takes any token as the
// member separator. And a member name of 1 GiB or more is refused, where the Reader
// reads it.
// The parse builds the whole value, as the Reader's did, and drops it: memory grows with
// the text (a flat array of 10 MB takes about 460 MB at its peak on x86-64). Comments
// are skipped, not collected, so the time grows with the length of the text alone.
// Safe to call from several threads at once.
bool IsJsonText(const void* in, int inLen);
