// Reader of the stored selection cache fragment: turns each "SelectionEntry"
// element into a cache entry of the bound CSelectionCache. Runs on the
// parsing thread of the cache's owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CHeadendRTT.h"
#include "XmlMgr.h"

class CSelectionCache;

class XmlAHSMgr : public XmlMgr {
public:
    // cache is not owned and outlives the reader.
    explicit XmlAHSMgr(CSelectionCache& cache);
    ~XmlAHSMgr() override;

    XmlAHSMgr(const XmlAHSMgr&) = delete;
    XmlAHSMgr& operator=(const XmlAHSMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& value) override;
    // Attributes are ignored.
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    CSelectionCache& m_cache;
    std::string m_currentElement;
    std::string m_currentText;
    std::vector<CHeadendRTT> m_headends;
    uint32_t m_rtt;
    uint64_t m_timestamp;
    std::string m_headend;
    std::string m_dns;
    std::string m_knownHeadends;
    // A number of the current entry did not read; the entry is not kept.
    bool m_invalidEntry;
};
