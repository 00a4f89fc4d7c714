// The system's "open" command: here xdg-open from /usr/bin, which is handed
// web addresses only.
#pragma once

// Folder and file name of the command.
extern const char* const OPEN_COMMAND_DIR;
extern const char* const OPEN_COMMAND_FILE;

// True when address is an http or https address (scheme in any case), the
// only kind the command is given; false for null.
bool open_command_accepts(const char* address);
