// Connects the message catalogue (runtime foundation, below this layer) to
// the local policy: installs the reader through which the catalogue learns
// the "BypassDefaultLocalization" setting. Any thread.
#pragma once

class MsgCatalogPolicySource {
public:
    // Installs the reader; idempotent.
    static void Install();
    // Reads the setting from a copy of the policy, holding the manager for
    // the time of the call; false when no manager exists.
    static bool ReadBypassDefaultLocalization(bool& bypass);
};
