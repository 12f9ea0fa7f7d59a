// Test helper: what a call writes to standard output or standard error, captured in-process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace entry_test {

// Redirects a file descriptor (1 or 2) into a temporary file until text() is called.
class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd)
    {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    ~CapturedFd() { text(); }
    CapturedFd(const CapturedFd &) = delete;
    CapturedFd &operator=(const CapturedFd &) = delete;

    const std::string &text()
    {
        if (saved_ < 0) return text_;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
        std::rewind(file_);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
        std::fclose(file_);
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    std::FILE *file_ = nullptr;
    std::string text_;
};

} // namespace entry_test
