// Reader threads are detached and never joined: one may outlive its command
// when a background process keeps the pipe open, so each owns its pipe and a
// share of the state, and the runner waits for them only a bounded time.
// Readers are kept from one child to the next (see ReaderPool), so a run of
// many short commands neither starts threads nor makes pipes on its way; a
// reader still blocked on a held pipe is never handed another child's.
#include "core/measure/output_readers.hpp"

#include "core/measure/standard_error.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tallyrig {
namespace {

constexpr std::size_t read_chunk_bytes = 8192;
constexpr auto tail_wait = std::chrono::milliseconds(250);

// What a reader serves: filled in when its pipe is handed to a child, before
// the child can write to it. Guarded by the pool's lock.
struct Assignment {
    bool keep_tail = false;
    std::shared_ptr<ReaderState> state;
};

// Why no reader could be had: no pipe could be made, or no thread started.
struct NoReader {
    bool pipe_failed;
    int error;
};

// The reader threads of the whole process. A reader that has finished with a
// child's pipe makes a fresh pipe at once and waits reading it, its write end
// kept here ("armed"); handing that end to the next child costs the runner
// neither a pipe nor a wake-up, since the reader wakes by itself when the
// child writes or ends. A thread is started only when no reader is armed.
class ReaderPool {
  public:
    // The write end of a pipe whose reader now serves `keep_tail` and `state`.
    std::expected<int, NoReader> take(bool keep_tail, std::shared_ptr<ReaderState> state) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!armed_.empty()) {
                const Armed reader = armed_.back();
                armed_.pop_back();
                reader.assignment->keep_tail = keep_tail;
                reader.assignment->state = std::move(state);
                return reader.write_end;
            }
        }
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return std::unexpected(NoReader{true, errno});
        }
        auto assignment = std::make_unique<Assignment>(Assignment{keep_tail, std::move(state)});
        // A thread starts with its creator's signal mask: with every signal
        // blocked, signals go to the main thread, which waits for them.
        sigset_t every_signal, mask_before;
        sigfillset(&every_signal);
        ::pthread_sigmask(SIG_BLOCK, &every_signal, &mask_before);
        std::optional<int> failed_start;
        try {
            std::thread([this, read_end = ends[0], assigned = assignment.get()] {
                serve(read_end, assigned);
            }).detach();
        } catch (const std::system_error& error) {
            failed_start = error.code().value();
        }
        ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
        if (failed_start) {
            ::close(ends[0]);
            ::close(ends[1]);
            return std::unexpected(NoReader{false, *failed_start});
        }
        (void)assignment.release(); // the thread's for good
        return ends[1];
    }

  private:
    struct Armed {
        int write_end;
        Assignment* assignment;
    };

    // Serves one pipe after another until no fresh pipe can be made.
    void serve(int read_end, Assignment* assignment) {
        for (;;) {
            drain(read_end, *assignment);
            int ends[2] = {-1, -1};
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                delete assignment;
                return;
            }
            read_end = ends[0];
            const std::lock_guard<std::mutex> hold(lock_);
            armed_.push_back(Armed{ends[1], assignment});
        }
    }

    // Copies the pipe to standard error until it ends, then reports once. The
    // assignment is read after the first read returns: by then the write end
    // has gone to a child, so it is filled in.
    void drain(int fd, Assignment& assignment) {
        char buffer[read_chunk_bytes];
        std::shared_ptr<ReaderState> state;
        bool keep_tail = false;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (!state) {
                const std::lock_guard<std::mutex> hold(lock_);
                keep_tail = assignment.keep_tail;
                state = std::move(assignment.state);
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

    std::mutex lock_;
    std::vector<Armed> armed_;
};

// Never destroyed: armed readers wait on its pipes until the process exits.
ReaderPool& reader_pool() {
    static ReaderPool* const pool = new ReaderPool();
    return *pool;
}

} // namespace

std::expected<OutputReaders, std::string> start_output_readers(ChildPipes& pipes, bool read_stdout,
                                                               std::string_view program_text) {
    OutputReaders readers{std::make_shared<ReaderState>(), 0};
    const struct {
        int* write_end;
        const char* name;
        bool keep_tail;
        bool wanted;
    } streams[] = {{&pipes.stdout_write, "stdout", false, read_stdout},
                   {&pipes.stderr_write, "stderr", true, true}};
    for (const auto& stream : streams) {
        if (!stream.wanted) {
            continue;
        }
        auto write_end = reader_pool().take(stream.keep_tail, readers.state);
        if (!write_end) {
            const NoReader failure = write_end.error();
            return std::unexpected((failure.pipe_failed
                                        ? "cannot run " + std::string(program_text)
                                        : "cannot read the " + std::string(stream.name) + " of " +
                                              std::string(program_text)) +
                                   ": " + os_error_text(failure.error));
        }
        *stream.write_end = *write_end;
        ++readers.started;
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
