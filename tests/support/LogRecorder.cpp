/*
 * Captures CAppLog output in memory. The constructor builds a CAppLog whose logger is a Sink that
 * shares an Entries block with the recorder, and every query locks that block's mutex while
 * scanning it. With default debug configuration, a temporary configuration file path is set before
 * the log is built and reset after it is destroyed.
 */
#include "support/LogRecorder.h"

#include <mutex>

#include "CAppLog.h"
#include "CAppLogCustomConfig.h"
#include "ILogger.h"
#include "support/TempFolder.h"

struct LogRecorder::Entries {
    std::mutex mutex;
    std::vector<Entry> list;
};

class LogRecorder::Sink : public ILogger {
public:
    // Shared ownership keeps the entries alive for as long as either the sink or the recorder
    // holds them.
    explicit Sink(std::shared_ptr<Entries> entries) : m_entries(std::move(entries)) {}
    unsigned long Log(Logging::Severity, const char* text, const char*, Logging::MessageID id,
                      Logging::DebugImportance importance) override
    {
        std::lock_guard<std::mutex> guard(m_entries->mutex);
        // Null text is stored as an empty string. The lock is needed because any thread that logs
        // may reach this call.
        m_entries->list.push_back({text ? text : "", importance, id});
        return 0;
    }

private:
    std::shared_ptr<Entries> m_entries;
};

LogRecorder::LogRecorder(DebugConfig config) : m_entries(std::make_shared<Entries>())
{
    if (config == DebugConfig::Defaults) {
        m_configFolder.reset(new TempFolder());
        // The path is set before the CAppLog is created, so it is already in effect when the log
        // is built.
        CAppLogCustomConfig::SetConfigurationFilePathForTesting(*m_configFolder / "debuglogconfig.json");
    }
    m_log.reset(new CAppLog(m_result, "vlm_test", new Sink(m_entries)));
    // Entries logged while the log was being built are dropped when a temporary configuration is
    // in use.
    if (m_configFolder)
        clear();
}

LogRecorder::~LogRecorder()
{
    // The log is destroyed first, so the configuration path is reset only once nothing can still
    // log through it.
    m_log.reset();
    if (m_configFolder)
        CAppLogCustomConfig::SetConfigurationFilePathForTesting("");
}

bool LogRecorder::contains(const std::string& fragment, char importance) const
{
    std::lock_guard<std::mutex> guard(m_entries->mutex);
    for (const Entry& e : m_entries->list) {
        // An importance of 0 matches every importance.
        if (e.text.find(fragment) != std::string::npos && (importance == 0 || e.importance == importance)) {
            return true;
        }
    }
    return false;
}

size_t LogRecorder::count(const std::string& fragment) const
{
    return entries(fragment).size();
}

std::vector<LogRecorder::Entry> LogRecorder::entries(const std::string& fragment) const
{
    std::lock_guard<std::mutex> guard(m_entries->mutex);
    std::vector<Entry> found;
    for (const Entry& e : m_entries->list) {
        if (e.text.find(fragment) != std::string::npos)
            found.push_back(e);
    }
    return found;
}

std::string LogRecorder::text() const
{
    std::lock_guard<std::mutex> guard(m_entries->mutex);
    std::string all;
    for (const Entry& e : m_entries->list)
        all += e.text + "\n";
    return all;
}

void LogRecorder::clear()
{
    std::lock_guard<std::mutex> guard(m_entries->mutex);
    m_entries->list.clear();
}
