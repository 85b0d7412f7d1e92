#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

//==============================================================================
/** One measured operation. A round is `prepare` (not measured: refills queues, resets blocks)
    followed by `callsPerRound` measured calls, call k of a round getting k as its argument.
    A case is divided by each of its baselines when the results are printed.
*/
struct BenchmarkCase
{
    BenchmarkCase (std::string caseName, std::vector<std::string> caseBaselines)
        : name (std::move (caseName)), baselines (std::move (caseBaselines))
    {
    }

    std::string name;
    std::vector<std::string> baselines;
    int callsPerRound = 1000;
    int roundsCounted = 1;       // rounds run under callgrind
    int messagesPerCall = 0;     // queued or host messages a call handles (the per-message table)
    std::function<void()> setUp; // once, before the first round: grows the storage it will use
    std::function<void()> prepare;
    std::function<void (int)> call;
};

/** Every case, baselines first: the fixed baseline names are those below. */
std::vector<BenchmarkCase> makeBenchmarkCases();

namespace BaselineNames
{
inline const std::string harness = "harness/nothing";
inline const std::string lock = "baseline/lock";
inline const std::string controllerUnderLock = "baseline/controllerUnderLock";
inline std::string copy (int n)
{
    return "baseline/copy/" + std::to_string (n);
}
inline std::string copyUnderLock (int n)
{
    return "baseline/copyUnderLock/" + std::to_string (n);
}
inline std::string readHostEvents (int n)
{
    return "baseline/readHostEvents/" + std::to_string (n);
}
} // namespace BaselineNames
