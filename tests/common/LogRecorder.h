// Test helper: installs a CAppLog whose sink records every finished entry.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CAppLog.h"
#include "ILogger.h"

class LogRecorder {
public:
    LogRecorder() : m_entries(std::make_shared<Entries>())
    {
        long result = 0;
        m_log.reset(new CAppLog(result, "vlm_test", new Sink(m_entries)));
    }

    // True when some entry's text holds the fragment (and has the importance, when given).
    bool contains(const std::string& fragment, char importance = 0) const
    {
        std::lock_guard<std::mutex> guard(m_entries->mutex);
        for (const auto& e : m_entries->list) {
            if (e.text.find(fragment) != std::string::npos && (importance == 0 || e.importance == importance)) {
                return true;
            }
        }
        return false;
    }
    // How many entries hold the fragment.
    size_t count(const std::string& fragment) const
    {
        std::lock_guard<std::mutex> guard(m_entries->mutex);
        size_t found = 0;
        for (const auto& e : m_entries->list) {
            if (e.text.find(fragment) != std::string::npos)
                ++found;
        }
        return found;
    }
    // Every entry, one a line (for failure messages).
    std::string text() const
    {
        std::lock_guard<std::mutex> guard(m_entries->mutex);
        std::string all;
        for (const auto& e : m_entries->list)
            all += e.text + "\n";
        return all;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_entries->mutex);
        m_entries->list.clear();
    }

private:
    struct Entry {
        std::string text;
        char importance;
    };
    struct Entries {
        std::mutex mutex;
        std::vector<Entry> list;
    };
    class Sink : public ILogger {
    public:
        explicit Sink(std::shared_ptr<Entries> entries) : m_entries(std::move(entries)) {}
        unsigned long Log(Logging::Severity, const char* text, const char*, Logging::MessageID,
                          Logging::DebugImportance importance) override
        {
            std::lock_guard<std::mutex> guard(m_entries->mutex);
            m_entries->list.push_back({text ? text : "", importance});
            return 0;
        }

    private:
        std::shared_ptr<Entries> m_entries;
    };

    std::shared_ptr<Entries> m_entries;
    std::unique_ptr<CAppLog> m_log;
};
