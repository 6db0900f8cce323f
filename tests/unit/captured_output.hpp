// Test helpers for the report writers: a ReportOutput over an anonymous
// temporary file whose bytes can be read back, and one over /dev/full, where
// every write fails with ENOSPC.
#pragma once

#include "cli/report_output.hpp"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tallyrig::testing {

class CapturedOutput {
  public:
    CapturedOutput() : file_(std::tmpfile()), out_(::fileno(file_)) {}
    ~CapturedOutput() { std::fclose(file_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    ReportOutput& out() { return out_; }

    // Everything written so far, after handing over any unterminated line.
    std::string text() {
        (void)out_.flush();
        std::string bytes;
        char buffer[4096];
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, offset);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        return bytes;
    }

  private:
    std::FILE* file_;
    ReportOutput out_;
};

class FullOutput {
  public:
    FullOutput() : fd_(::open("/dev/full", O_WRONLY)), out_(fd_) {}
    ~FullOutput() { ::close(fd_); }
    FullOutput(const FullOutput&) = delete;
    FullOutput& operator=(const FullOutput&) = delete;

    ReportOutput& out() { return out_; }

  private:
    int fd_;
    ReportOutput out_;
};

} // namespace tallyrig::testing
