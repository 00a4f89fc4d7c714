/*
 * Turns a copy of the tunnel statistics into text for either the log or a file, and ExportStats
 * picks which one by whether a path is given. The log export sends the short stream form as one
 * message. The file export first builds the full text, the operating-system version and the output
 * of two listing commands in a single string stream, and only then writes anything. Listing
 * commands run through one shared, replaceable runner, which by default is a shell run with a time
 * limit. Each stage checks the stream and returns its own code at the first failure.
 */
#include "VPNStatsWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "CAppLog.h"
#include "CCommandShell.h"
#include "CLoggingMessages.h"
#include "OsVersion.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "UITranslator.h"

const char* const VPNStatsWriter::IfconfigCommand = "/sbin/ifconfig -a";
const char* const VPNStatsWriter::NetstatCommand = "/bin/netstat -nr";
// Shared by every writer; setCommandRunner changes it for the whole process, so a test runner
// stays in place until it is reset with null.
VPNStatsWriter::CommandRunner VPNStatsWriter::sm_commandRunner = &VPNStatsWriter::runShellCommand;

VPNStatsWriter::VPNStatsWriter(VPNStats& stats)
{
    // The copy is made under the statistics lock so that maps, lists and state texts all come from
    // the same update.
    CManualLockGuard guard(VPNStatsBase::sm_statsLock);
    m_stats = stats;
}

void VPNStatsWriter::setCommandRunner(CommandRunner runner)
{
    sm_commandRunner = runner != nullptr ? runner : &VPNStatsWriter::runShellCommand;
}

unsigned long VPNStatsWriter::runShellCommand(const std::string& command, std::list<std::string>& lines)
{
    // Bounded, unlike the plain list form: a hanging tool must not hold up
    // the disconnection or the caller.
    CCommandShell shell(command.c_str());
    std::string output;
    // A nonzero code from Execute is passed back unchanged and lines is left untouched.
    const unsigned long rc = shell.Execute(output, CommandTimeoutSeconds);
    if (rc != 0)
        return rc;
    CCommandShell::ExtractLines(output, lines);
    return 0;
}

unsigned long VPNStatsWriter::ExportStats(const std::string& path)
{
    return path.empty() ? ExportStatisticsToEventViewer() : ExportStatisticsToFile(path);
}

unsigned long VPNStatsWriter::ExportStatisticsToEventViewer()
{
    const std::string notAvailable = UITranslator::Translate(UITranslator::NotAvailable);
    // A label that was never filled reads as the translated NotAvailable, so a tunnel that never
    // got a statistics message logs nothing. After ClearConnectionStatistics the counters read "0"
    // and the export goes ahead.
    if (m_stats.getStatValue(VPNStats::BytesSent) == notAvailable ||
        m_stats.getStatValue(VPNStats::BytesReceived) == notAvailable)
        return 0;
    std::stringstream stream;
    m_stats.StreamStats(stream);
    if (stream.fail() || stream.bad()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "std::stringstream", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE,
                       "%s", strerror(errno));
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    CAppLog::LogMessage(MID_QVNAPI_I_GUI_STATS_CACHED, stream.str().c_str());
    return 0;
}

unsigned long VPNStatsWriter::ExportStatisticsToFile(const std::string& path)
{
    std::stringstream stream;
    stream << m_stats;
    if (stream.fail() || stream.bad()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "std::stringstream", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE,
                       "%s", strerror(errno));
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    stream << "\n"
           << "OS Version\n"
           << "    " << getUserFriendlyOSVersion() << "\n";
    if (stream.fail() || stream.bad()) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "std::stringstream", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE,
                       "%s", strerror(errno));
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    stream << "Interfaces\n";
    // Both listings go under the one Interfaces heading, interfaces first and routes second; the
    // first failing command ends the export.
    for (const char* command : {IfconfigCommand, NetstatCommand}) {
        const unsigned long rc = outputCommandToStream(command, stream);  // logs its failure
        if (rc != 0)
            return rc;
    }

    // The export holds addresses and host names: private to the user, and
    // either complete or not there at all.
    const std::string text = stream.str();
    const int error = SysUtils::ReplaceFile(path, [&text](int fd) {
        // The mode is set on the descriptor before any byte is written. The callback hands back
        // fchmod's errno or WriteAll's result, and any nonzero error from ReplaceFile is logged
        // and returned as the open-failure code.
        if (fchmod(fd, S_IRUSR | S_IWUSR) != 0)
            return errno;
        return SysUtils::WriteAll(fd, text.data(), text.size());
    });
    if (error != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "SysUtils::ReplaceFile", VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE,
                       "%s", strerror(error));
        return VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE;
    }
    return 0;
}

unsigned long VPNStatsWriter::outputCommandToStream(const std::string& command, std::stringstream& stream)
{
    std::list<std::string> lines;
    const unsigned long rc = sm_commandRunner(command, lines);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", static_cast<unsigned int>(rc), "%s",
                       command.c_str());
        return rc;
    }
    for (const std::string& line : lines)
        stream << line.c_str() << "\n";
    return 0;
}

std::string VPNStatsWriter::getUserFriendlyOSVersion() const
{
    const OsVersionInfo info = GetOsVersion();
    std::string text = IsOs_UNKNOWN() ? "Unknown : " : "";
    return text + info.szPlatformName + " " + info.szVersion;
}

void VPNStatsWriter::replaceLFWithCRLF(const std::string& in, std::string& out)
{
    out.clear();
    size_t start = 0;
    // Example: "a\nb\n" gives "a\r\nb\r\n"; each pass copies the text from start up to the LF and
    // then adds CR LF.
    for (size_t lf = in.find('\n'); lf != std::string::npos; lf = in.find('\n', start)) {
        out.append(in, start, lf - start);
        out += "\r\n";
        start = lf + 1;
    }
}
