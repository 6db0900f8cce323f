// tallyrig: register measurable budgets in budgets.yaml files and gate on them.
#include "cli/driver.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    tallyrig::prepare_process();
    const std::vector<std::string> arguments(argv, argv + argc);
    return tallyrig::run_tool(arguments);
}
