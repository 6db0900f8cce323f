// A small program for the example budgets to build and measure.
#include <iostream>
#include <numeric>
#include <vector>

int main() {
    std::vector<int> values(100);
    std::iota(values.begin(), values.end(), 1);
    std::cout << "sum: " << std::accumulate(values.begin(), values.end(), 0) << "\n";
}
