// Where a report's text goes, apart from how it gets there: the report
// writers hand it their text piece by piece and stop at the first failure,
// which the sink answers with the errno of the write that failed.
#pragma once

#include <expected>
#include <string_view>

namespace tallyrig {

// An errno value from a failed write.
struct WriteError {
    int error_number = 0;
};

class TextSink {
  public:
    virtual ~TextSink() = default;

    // Takes `text`; after the first failure, answers that failure again.
    virtual std::expected<void, WriteError> write(std::string_view text) = 0;
};

} // namespace tallyrig
