// The API core's global test paths, shared with this binary: every API object
// built here reads the install root and home folder through them.
#include "../api/ApiTestPaths.cpp"
