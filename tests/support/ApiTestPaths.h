// The API tests' install root and home folder: in a binary that links this
// (target vlm_test_api_paths), a global environment points both at
// temporary folders for the whole run, since every API object builds a full
// core that reads them; fixtures that use folders of their own hand back to
// these with restoreApiTestPaths().
#pragma once

void restoreApiTestPaths();
