// Reader threads are detached and never joined: one may outlive its command
// when a background process keeps the pipe open, so each owns its pipe and a
// share of the state, and the runner waits for them only a bounded time.
#include "core/measure/output_readers.hpp"

#include "core/measure/standard_error.hpp"
#include "core/model/text.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tallyrig {
namespace {

constexpr std::size_t read_chunk_bytes = 8192;
constexpr auto tail_wait = std::chrono::milliseconds(250);

void drain(int fd, bool keep_tail, std::shared_ptr<ReaderState> state) {
    char buffer[read_chunk_bytes];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        write_standard_error(chunk);
        if (keep_tail) {
            const std::lock_guard<std::mutex> hold(state->lock);
            state->tail.append(chunk);
        }
    }
    ::close(fd);
    {
        const std::lock_guard<std::mutex> hold(state->lock);
        ++state->finished;
    }
    state->finished_changed.notify_all();
}

} // namespace

std::expected<OutputReaders, std::string> start_output_readers(ChildPipes& pipes, bool read_stdout,
                                                               std::string_view program_text) {
    OutputReaders readers{std::make_shared<ReaderState>(), 0};
    const struct {
        int* fd;
        const char* name;
        bool keep_tail;
        bool wanted;
    } streams[] = {{&pipes.stdout_read, "stdout", false, read_stdout},
                   {&pipes.stderr_read, "stderr", true, true}};
    for (const auto& stream : streams) {
        if (!stream.wanted || *stream.fd < 0) {
            continue;
        }
        try {
            std::thread(drain, *stream.fd, stream.keep_tail, readers.state).detach();
            *stream.fd = -1; // the reader owns it now
            ++readers.started;
        } catch (const std::system_error& error) {
            return std::unexpected("cannot read the " + std::string(stream.name) + " of " +
                                   std::string(program_text) + ": " +
                                   os_error_text(error.code().value()));
        }
    }
    return readers;
}

std::string collect_stderr_tail(const OutputReaders& readers) {
    std::unique_lock<std::mutex> hold(readers.state->lock);
    readers.state->finished_changed.wait_for(
        hold, tail_wait, [&] { return readers.state->finished >= readers.started; });
    const std::string bytes = readers.state->tail.bytes();
    const bool truncated = readers.state->tail.truncated();
    hold.unlock();
    return render_stderr_tail(bytes, truncated);
}

} // namespace tallyrig
