// Names of the budgets-file enumerations, exactly as files and reports write them.
#include "core/model/budgets_file.hpp"

namespace tallyrig {

std::string_view to_string(Measure measure) {
    switch (measure) {
    case Measure::elapsed:
        return "elapsed";
    case Measure::reported:
        return "reported";
    }
    return "elapsed";
}

std::string_view to_string(Direction direction) {
    switch (direction) {
    case Direction::max:
        return "max";
    case Direction::min:
        return "min";
    }
    return "max";
}

} // namespace tallyrig
