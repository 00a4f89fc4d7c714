// Test helper: records what the unified-logging stand-in writes while alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "os_log.h"

// Installs itself as the capture hook when constructed and removes the hook when destroyed. Every
// os_log write in between is appended to its list under a mutex.
class OsLogCapture {
public:
    struct Entry {
        os_log_type_t type;
        std::string category;
        std::string text;
    };

    OsLogCapture()
    {
        m_hook.write = &OsLogCapture::record;
        m_hook.context = this;
        vlm_os_log_set_capture(&m_hook);
    }
    ~OsLogCapture() { vlm_os_log_set_capture(nullptr); }

    // Copying is deleted because the registered hook holds this object's address as its context.
    OsLogCapture(const OsLogCapture&) = delete;
    OsLogCapture& operator=(const OsLogCapture&) = delete;

    // Returns a copy taken under the lock, so callers can inspect it while writes continue.
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.clear();
    }

private:
    // Static trampoline: the hook's context is the capturing object, cast back here before the
    // entry is recorded.
    static void record(void* context, os_log_type_t type, const char* category, const char* text)
    {
        auto* self = static_cast<OsLogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_entries.push_back({type, category, text});
    }

    vlm_os_log_capture m_hook{};
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
