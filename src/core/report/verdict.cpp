// Names of the verdicts, exactly as both report forms write them.
#include "core/report/verdict.hpp"

namespace tallyrig {

std::string_view to_string(Verdict verdict) {
    switch (verdict) {
    case Verdict::within:
        return "within";
    case Verdict::over:
        return "over";
    case Verdict::error:
        return "error";
    }
    return "error";
}

} // namespace tallyrig
