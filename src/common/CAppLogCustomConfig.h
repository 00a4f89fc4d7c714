// Per-component verbose-logging levels, read once from "debuglogconfig.json"
// in the install root when the process logger is set up.
#pragma once

#include <map>
#include <string>

#include "LoggingTypes.h"

class CAppLogCustomConfig {
public:
    struct ComponentRow {
        const char* name;
        CUST_LOG_COMPONENT id;
        CUST_LOG_LEVEL defaultLevel;
    };

    CAppLogCustomConfig();
    virtual ~CAppLogCustomConfig();

    void initConfigurationMap();
    unsigned long loadConfigurationFromFile(std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& out);
    void logConfigurationMap();

    // 0 when the name is unknown.
    CUST_LOG_COMPONENT GetComponentID(const std::string& name) const;
    // "unknown" when the id is not listed.
    std::string GetComponentName(CUST_LOG_COMPONENT id) const;
    const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& GetConfiguration() const;

    unsigned long getConfigurationFilePath(std::string& out) const;
    unsigned long getConfigurationFileContents(std::string& out) const;

    static const ComponentRow sm_componentsList[];
    static const size_t sm_componentsCount;

private:
    std::map<std::string, CUST_LOG_COMPONENT> m_nameToId;
    std::map<CUST_LOG_COMPONENT, std::string> m_idToName;
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_defaultLevels;
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_configuredLevels;
};
