// What the owner of a ProfileMgr hears about loads. No implementation
// exists in this program; the manager copes with an empty reference.
#pragma once

#include "ProfileMgr.h"

class IProfilesCB {
public:
    virtual ~IProfilesCB() {}
    // Before profile files are deleted to keep a single one; the answer is
    // the monitor action of the reload that follows.
    virtual ProfileMgr::PROFILE_MONITOR_ACTION PrepForInBandProfileFileChanges(bool inBand) = 0;
    // At the start of every load, with that load's monitor action.
    virtual bool OnLoadingProfiles(ProfileMgr::PROFILE_MONITOR_ACTION action) = 0;
};
