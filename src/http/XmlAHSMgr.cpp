#include "XmlAHSMgr.h"

#include <limits>

#include "CAppLog.h"
#include "CCacheEntry.h"
#include "CSelectionCache.h"
#include "SysUtils.h"

namespace {

// Whole text of decimal digits no greater than limit.
bool readDecimal(const std::string& text, uint64_t limit, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (result > (limit - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

}  // namespace

XmlAHSMgr::XmlAHSMgr(CSelectionCache& cache) : m_cache(cache), m_rtt(0), m_timestamp(0), m_invalidEntry(false) {}

XmlAHSMgr::~XmlAHSMgr() {}

void XmlAHSMgr::addElement(const std::string& name)
{
    m_currentElement = name;
    m_currentText.clear();
    if (name == "SelectionEntry") {
        m_headends.clear();
        m_invalidEntry = false;
    }
}

void XmlAHSMgr::setElementValue(const std::string& value)
{
    // The line breaks between elements arrive as empty values.
    if (value.empty())
        return;

    uint64_t number = 0;
    if (m_currentElement == "DNS") {
        m_dns = value;
    } else if (m_currentElement == "Headend") {
        m_headend = value;
    } else if (m_currentElement == "RTT") {
        if (readDecimal(value, std::numeric_limits<uint32_t>::max(), number))
            m_rtt = static_cast<uint32_t>(number);
        else
            m_invalidEntry = true;
    } else if (m_currentElement == "KnownHeadends") {
        m_knownHeadends = value;
    } else if (m_currentElement == "Expiration") {
        if (readDecimal(value, std::numeric_limits<uint64_t>::max(), number))
            m_timestamp = number;
        else
            m_invalidEntry = true;
    }
    m_currentText = value;
}

void XmlAHSMgr::endElement(const std::string& name)
{
    if (name == "HeadendRTTInfo") {
        m_headends.push_back(CHeadendRTT(m_headend, m_rtt));
    } else if (name == "SelectionEntry") {
        // A stored entry with a number that does not read, or measured in the
        // future, cannot be trusted to expire: it is dropped and measured anew.
        if (m_invalidEntry || m_timestamp > static_cast<uint64_t>(GetCurrentTimeSeconds())) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Ignoring invalid OGS cache entry");
            return;
        }
        CCacheEntry entry(m_headends);
        entry.SetKnownHeadends(m_knownHeadends);
        entry.SetTimestamp(static_cast<unsigned long>(m_timestamp));
        // An expired entry is simply not kept.
        (void)m_cache.AddEntry(entry, m_dns);
    }
}

void XmlAHSMgr::addAttribute(const std::string&, const std::string&) {}
