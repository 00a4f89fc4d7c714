// Sanitizer of DNS configuration handed to CNetInterface. Still missing: its
// operations; the interface queries only keep the pointer.
#pragma once

class IDNSConfigSanitizer {
public:
    virtual ~IDNSConfigSanitizer() = default;
};
