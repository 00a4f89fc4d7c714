// How the command line prints a text of a peer's choosing (gateway, agent,
// profile or preference file).
#pragma once

#include <string>

// The text as printed: at most 64 KiB of the peer's bytes (cut before a
// UTF-8 character the cut would split, then marked with the number of bytes
// left out), with every control character but line feed and tab shown as an
// escape: \xHH for C0, DEL and a stray byte 0x80-0x9F, \u00HH for C1.
std::string printable(const std::string& text);
