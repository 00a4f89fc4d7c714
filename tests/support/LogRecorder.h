// Installs the process logger (CAppLog) with a sink that records every
// finished entry while the recorder lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LoggingTypes.h"

class CAppLog;
class TempFolder;

class LogRecorder {
public:
    struct Entry {
        std::string text;
        Logging::DebugImportance importance;
        Logging::MessageID id;
    };
    // Where the logger's debug levels come from while the recorder lives.
    enum class DebugConfig {
        AsInstalled,  // the configuration file where the program reads it
        Defaults,     // none: the file is looked for in an empty temporary folder
    };

    explicit LogRecorder(DebugConfig config = DebugConfig::AsInstalled);
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // What making the logger returned (0: made).
    long result() const { return m_result; }
    // True when some entry's text holds the fragment (and has the importance, when given).
    bool contains(const std::string& fragment, char importance = 0) const;
    // How many entries hold the fragment.
    size_t count(const std::string& fragment) const;
    // The entries that hold the fragment, oldest first.
    std::vector<Entry> entries(const std::string& fragment) const;
    // Every entry, one a line (for failure messages).
    std::string text() const;
    // Forgets what was recorded so far.
    void clear();

private:
    struct Entries;
    class Sink;

    std::shared_ptr<Entries> m_entries;
    std::unique_ptr<TempFolder> m_configFolder;  // with DebugConfig::Defaults
    std::unique_ptr<CAppLog> m_log;
    long m_result = 0;
};
