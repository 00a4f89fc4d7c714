/*
 * Constructors and destructor only forward; the base class copies and deletes.
 */
#include "PreferenceInfo.h"

PreferenceInfo::PreferenceInfo() {}

PreferenceInfo::PreferenceInfo(const PreferenceInfo& other) : PreferenceInfoBase(other) {}

PreferenceInfo::~PreferenceInfo() {}
