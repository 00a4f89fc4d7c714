// Small types shared by every log entry: importance letters, catalogue ids,
// severities and the verbose-logging component ids and levels.
#pragma once

#include <cstdint>

namespace Logging {

// Importance letter passed with every entry; it only picks the sink's output type.
typedef char DebugImportance;
constexpr DebugImportance IMPORTANCE_ERROR = 'E';
constexpr DebugImportance IMPORTANCE_WARNING = 'W';
constexpr DebugImportance IMPORTANCE_INFO = 'I';
constexpr DebugImportance IMPORTANCE_TRACE = 'T';

// Number of a row of the log-message catalogue.
typedef uint32_t MessageID;

// Severity column of the catalogue: 3 error, 4 warning, 5 notice, 7 debug.
typedef uint32_t Severity;

}  // namespace Logging

// Verbose-logging component id and level (0 off, 1 to 3).
typedef uint32_t CUST_LOG_COMPONENT;
typedef uint32_t CUST_LOG_LEVEL;

// Verbose-logging components that several sources log under (ids of
// CAppLogCustomConfig's component table).
constexpr CUST_LOG_COMPONENT kCurlComponent = 8;          // "vpn_curl"
constexpr CUST_LOG_COMPONENT kVpnStateComponent = 10;     // "vpn_state"
constexpr CUST_LOG_COMPONENT kLocalPolicyComponent = 12;  // "tq_local_policy"
constexpr CUST_LOG_COMPONENT kVpnApiComponent = 13;       // "vpn_api"
constexpr CUST_LOG_COMPONENT kProfilesComponent = 16;     // "tq_profiles"
constexpr CUST_LOG_COMPONENT kCertificateComponent = 26;  // "certificate"
