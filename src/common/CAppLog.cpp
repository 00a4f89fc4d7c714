// Placeholder so that the tree links; the logging backbone replaces it.
#include "CAppLog.h"
#include "CManualLock.h"

CAppLog::CAppLog(long& result, const char*, ILogger*) { result = 0; }
CAppLog::~CAppLog() {}
unsigned long CAppLog::createLogger(const char*, ILogger*& out) { out = nullptr; return 0; }
bool CAppLog::HasLogger() { return false; }
unsigned long CAppLog::UpdateLogger(const char*) { return 0; }
unsigned long CAppLog::LogDebugMessage(const char*, const char*, unsigned int, Logging::DebugImportance, const char*, ...) { return 0; }
unsigned long CAppLog::LogReturnCode(const char*, const char*, unsigned int, Logging::DebugImportance, const char*, unsigned int, const char*, const char*, ...) { return 0; }
unsigned long CAppLog::LogVerboseMessage(const char*, const char*, unsigned int, Logging::DebugImportance, const std::string&, CUST_LOG_LEVEL, const char*, ...) { return 0; }
unsigned long CAppLog::LogMessage(Logging::MessageID, ...) { return 0; }
unsigned long CAppLog::log(Logging::MessageID, Logging::DebugImportance, ...) { return 0; }
unsigned long CAppLog::logV(Logging::MessageID, Logging::DebugImportance, va_list) { return 0; }
void CAppLog::getFormattedMessage(const char*, va_list, char* out, size_t size) { if (out && size) out[0] = 0; }
std::string CAppLog::IsLogVerboseMessage(CUST_LOG_COMPONENT, CUST_LOG_LEVEL) { return std::string(); }
CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT) { return 0; }
std::string CAppLog::IsLogAggVerboseMessage(const std::vector<CUST_LOG_COMPONENT>&, CUST_LOG_LEVEL) { return std::string(); }
CManualLock& CAppLog::getLock() { static CManualLock* lock = new CManualLock(500); return *lock; }
