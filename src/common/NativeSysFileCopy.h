// Copying a file, and installing a copy under a new name with a given mode
// and root ownership. Both log the failing step and report with a bool.
#pragma once

#include <string>

// Copies source to destination. With failIfExists an existing destination
// is refused; otherwise it is removed first. The copy is written beside the
// destination and renamed into place, so a failed copy (source unreadable,
// write error) leaves no partial destination. True when the whole source
// was copied.
bool FileCopy(const std::string& source, const std::string& destination, bool failIfExists);

// Creates the destination's folder chain, copies source over destination,
// sets the low 16 bits of mode (mode -1: the existing destination's mode, or
// for a new destination the source's permission bits), gives it to user and
// group 0, and removes the source when removeSource is set. False, after a
// log line, at the first failing step; a copy already made stays in place.
bool FileMove(const std::string& source, const std::string& destination, int mode, bool removeSource);
