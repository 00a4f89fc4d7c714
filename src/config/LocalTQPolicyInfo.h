// Value record of the local security policy; each field holds the value of
// a machine without a policy file until the file sets it. Copyable.
// Still missing: every setting other than BypassDefaultLocalization.
#pragma once

class LocalTQPolicyInfo {
public:
    LocalTQPolicyInfo() = default;
    LocalTQPolicyInfo(const LocalTQPolicyInfo&) = default;
    virtual ~LocalTQPolicyInfo() = default;
    virtual LocalTQPolicyInfo& operator=(const LocalTQPolicyInfo&) = default;

    // "BypassDefaultLocalization": true when the built-in default
    // translations are not to be used; false unless the file sets it.
    void BypassDefaultLocalization(bool bypass) { m_bypassDefaultLocalization = bypass; }
    bool BypassDefaultLocalization() const { return m_bypassDefaultLocalization; }

private:
    bool m_bypassDefaultLocalization = false;
};
