// Owner of the two descriptors of a pipe (created close-on-exec).
#pragma once

class AutoPipe {
public:
    enum PIPE_END { READ_END = 0, WRITE_END = 1 };

    // Creates the pipe; result 0, or GLOBAL_ERROR_UNEXPECTED (logged) with both ends -1.
    explicit AutoPipe(long& result);
    // Closes the read end, then the write end.
    ~AutoPipe();
    AutoPipe(const AutoPipe&) = delete;
    AutoPipe& operator=(const AutoPipe&) = delete;

    // Closes one end; 0 when it was already closed. A failing close is logged
    // and gives GLOBAL_ERROR_UNEXPECTED; the end counts as closed either way,
    // since the descriptor is released even then.
    unsigned long Close(const PIPE_END& end);
    // The descriptor of one end; -1 when closed.
    int Get(const PIPE_END& end) const { return m_descriptors[end]; }

private:
    int m_descriptors[2];
};
