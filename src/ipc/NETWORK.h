// One network: an address and its mask, normally of one family.
#pragma once

#include "CIPAddr.h"

struct NETWORK {
    CIPAddr address;
    CIPAddr mask;

    // The all-zero address with a full-length mask of the same family
    // (0.0.0.0/32 or ::/128): the local-LAN split-exclude network.
    bool IsLocalLanSplitExclude() const;
};
