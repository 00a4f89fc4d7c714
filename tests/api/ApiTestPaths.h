// Test helper: every API object of this test binary builds a full core, which
// reads the install root and the home folder. A global environment points
// both at temporary folders for the whole run; fixtures that use folders of
// their own hand back to these with restoreApiTestPaths().
#pragma once

void restoreApiTestPaths();
