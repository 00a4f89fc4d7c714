// Writes the statistics as text: a short text to the log when the tunnel
// goes down, or the full text with the operating-system version and the
// interface and route listings to a file. Works on its own copy of the
// statistics; any thread.
#pragma once

#include <list>
#include <sstream>
#include <string>

#include "VPNStats.h"

class VPNStatsWriter {
public:
    // Copies the statistics under their lock.
    explicit VPNStatsWriter(VPNStats& stats);

    // The log export for an empty path, else the file export; their result.
    unsigned long ExportStats(const std::string& path);
    // Logs the short text as message 3027; 0 without logging when the byte
    // counters were never set; VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE.
    unsigned long ExportStatisticsToEventViewer();
    // Replaces the file at path (mode 0600) with the full text, the system
    // version and the listings. A failed listing's code, or
    // VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE / _FILE_OPEN_FAILURE; nothing
    // is written then.
    unsigned long ExportStatisticsToFile(const std::string& path);
    // Appends each output line of the command and an LF; the runner's code on failure.
    unsigned long outputCommandToStream(const std::string& command, std::stringstream& stream);
    // "Mac OS X" and the version, "Unknown : " in front for an unknown system.
    std::string getUserFriendlyOSVersion() const;
    // out = every LF-ended piece of in, ending in CR LF; text after the last LF is dropped.
    static void replaceLFWithCRLF(const std::string& in, std::string& out);

    // Runs a command line and delivers its output lines; 0 or a return code.
    typedef unsigned long (*CommandRunner)(const std::string& command, std::list<std::string>& lines);
    // Test seam: replaces the shell runner (null restores it).
    static void setCommandRunner(CommandRunner runner);

    static const char* const IfconfigCommand;
    static const char* const NetstatCommand;
    // Time limit of each listing command, in seconds.
    static const unsigned int CommandTimeoutSeconds = 30;

private:
    static unsigned long runShellCommand(const std::string& command, std::list<std::string>& lines);

    VPNStats m_stats;
    static CommandRunner sm_commandRunner;
};
