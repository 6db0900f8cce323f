// Reader threads are detached and never joined: one may outlive its command
// when a background process keeps the pipe open, so each owns its pipe and a
// share of the state, and the runner waits for them only a bounded time.
// A reader whose pipe has ended waits for the next child's pipe instead of
// exiting, so a run of many short commands starts a thread only when none is
// free; a blocked reader never holds up another child's output.
#include "core/measure/output_readers.hpp"

#include "core/measure/standard_error.hpp"
#include "core/model/text.hpp"

#include <cerrno>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tallyrig {
namespace {

constexpr std::size_t read_chunk_bytes = 8192;
constexpr auto tail_wait = std::chrono::milliseconds(250);

// One pipe of one child, for one reader.
struct ReadJob {
    int fd = -1;
    bool keep_tail = false;
    std::shared_ptr<ReaderState> state;
};

void drain(const ReadJob& job) {
    char buffer[read_chunk_bytes];
    for (;;) {
        const ssize_t n = ::read(job.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        write_standard_error(chunk);
        if (job.keep_tail) {
            const std::lock_guard<std::mutex> hold(job.state->lock);
            job.state->tail.append(chunk);
        }
    }
    ::close(job.fd);
    {
        const std::lock_guard<std::mutex> hold(job.state->lock);
        ++job.state->finished;
    }
    job.state->finished_changed.notify_all();
}

// The reader threads of the whole process. A job goes to an idle reader when
// there is one not yet spoken for, and to a new thread otherwise.
class ReaderPool {
  public:
    // Fails with the error of starting a thread.
    std::expected<void, int> run(ReadJob job) {
        std::unique_lock<std::mutex> hold(lock_);
        if (idle_ > waiting_.size()) {
            waiting_.push_back(std::move(job));
            hold.unlock();
            job_posted_.notify_one();
            return {};
        }
        hold.unlock();
        try {
            std::thread([this, job = std::move(job)]() mutable { serve(std::move(job)); }).detach();
        } catch (const std::system_error& error) {
            return std::unexpected(error.code().value());
        }
        return {};
    }

  private:
    [[noreturn]] void serve(ReadJob job) {
        for (;;) {
            drain(job);
            job = ReadJob{}; // lets go of the child's state before waiting
            std::unique_lock<std::mutex> hold(lock_);
            ++idle_;
            job_posted_.wait(hold, [this] { return !waiting_.empty(); });
            --idle_;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
    }

    std::mutex lock_;
    std::condition_variable job_posted_;
    std::deque<ReadJob> waiting_;
    std::size_t idle_ = 0;
};

// Never destroyed: idle readers wait on it until the process exits.
ReaderPool& reader_pool() {
    static ReaderPool* const pool = new ReaderPool();
    return *pool;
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
        auto started = reader_pool().run(ReadJob{*stream.fd, stream.keep_tail, readers.state});
        if (!started) {
            return std::unexpected("cannot read the " + std::string(stream.name) + " of " +
                                   std::string(program_text) + ": " +
                                   os_error_text(started.error()));
        }
        *stream.fd = -1; // the reader owns it now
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
