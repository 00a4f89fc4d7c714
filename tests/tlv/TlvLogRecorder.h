// Test helper: a logger instance whose entries are kept for the test, with
// the debug-log configuration read from an empty temporary folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CAppLog.h"
#include "CAppLogCustomConfig.h"
#include "ILogger.h"

class TlvLogRecorder {
public:
    TlvLogRecorder()
    {
        char pattern[] = "/tmp/tlv_log_test_XXXXXX";
        // If mkdtemp fails the folder stays empty and the configuration path becomes
        // /debuglogconfig.json.
        if (mkdtemp(pattern) != nullptr) {
            m_folder = pattern;
        }
        CAppLogCustomConfig::SetConfigurationFilePathForTesting(m_folder + "/debuglogconfig.json");
        long result = -1;
        // The Sink shares m_texts through a shared_ptr, so the vector lives as long as either
        // holder keeps it.
        m_log.reset(new CAppLog(result, "vlm_tlv_test", new Sink(m_texts)));
        // Drops entries written while the logger was being set up, so counts start at zero.
        m_texts->clear();
    }
    ~TlvLogRecorder()
    {
        // The logger goes first, then the test path is reset; rmdir removes the folder only if it
        // is still empty.
        m_log.reset();
        CAppLogCustomConfig::SetConfigurationFilePathForTesting("");
        rmdir(m_folder.c_str());
    }
    TlvLogRecorder(const TlvLogRecorder&) = delete;
    TlvLogRecorder& operator=(const TlvLogRecorder&) = delete;

    void clear() { m_texts->clear(); }
    // Number of entries that contain `part`.
    size_t count(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& text : *m_texts) {
            n += text.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    typedef std::vector<std::string> Texts;

    class Sink : public ILogger {
    public:
        explicit Sink(std::shared_ptr<Texts> texts) : m_texts(std::move(texts)) {}
        unsigned long Log(Logging::Severity, const char* text, const char*, Logging::MessageID,
                          Logging::DebugImportance) override
        {
            // A null text is kept as an empty entry.
            m_texts->push_back(text != nullptr ? text : "");
            return 0;
        }

    private:
        std::shared_ptr<Texts> m_texts;
    };

    std::string m_folder;
    // Declared before m_log, so it is built before the constructor passes it to Sink and destroyed
    // after the logger.
    std::shared_ptr<Texts> m_texts = std::make_shared<Texts>();
    std::unique_ptr<CAppLog> m_log;
};
