#include "AutoPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CAppLog.h"
#include "ReturnCodes.h"

AutoPipe::AutoPipe(long& result)
{
    result = 0;
    if (pipe2(m_descriptors, O_CLOEXEC) != 0) {
        const int error = errno;
        char text[128];
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "pipe", error, "%s", strerror_r(error, text, sizeof(text)));
        m_descriptors[READ_END] = -1;
        m_descriptors[WRITE_END] = -1;
        result = GLOBAL_ERROR_UNEXPECTED;
    }
}

AutoPipe::~AutoPipe()
{
    Close(READ_END);
    Close(WRITE_END);
}

unsigned long AutoPipe::Close(const PIPE_END& end)
{
    int& descriptor = m_descriptors[end];
    if (descriptor == -1) {
        return 0;
    }
    const int rc = close(descriptor);
    const int error = errno;
    // Linux releases the descriptor even when close reports an error, so it
    // is never closed a second time (it may already belong to someone else).
    descriptor = -1;
    if (rc != 0) {
        char text[128];
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "close", error, "%s", strerror_r(error, text, sizeof(text)));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
