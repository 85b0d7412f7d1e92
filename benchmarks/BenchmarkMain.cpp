/*
 * Runs the cases from makeBenchmarkCases in one of two ways: timed by Google Benchmark, or under
 * callgrind with instructions counted. Both modes run setUp once, then rounds of prepare followed
 * by callsPerRound calls through measuredCall. Each then fills a Results map, takes the harness
 * case's cost off every other case with removeHarness, and prints ratios with printRatios. In the
 * callgrind mode, collection is on only inside measuredCall, so the cost of prepare and setUp is
 * left out of the counts.
 */
#include "BenchmarkCases.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// This flag picks the real countInstructions; without it, that function only reports that counts
// are unavailable and returns 1.
#define TESSALINE_HAS_CALLGRIND 1
#else
#define TESSALINE_HAS_CALLGRIND 0
#endif

#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <utility>

// Two ways to run the same cases:
//   TessalineBenchmarks [Google Benchmark options]
//       times each case on the clock, then prints the ratios;
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredCall*'
//            --callgrind-out-file=FILE TessalineBenchmarks --instructions FILE [--filter TEXT]
//       counts the instructions of each case's calls, then prints them and the same ratios.
// scripts/bench runs both.

namespace
{
using Results = std::map<std::string, double>; // case name -> cost of one call, the harness's removed

// The only function whose instructions callgrind collects (--toggle-collect): one measured call.
__attribute__ ((noinline)) void measuredCall (const std::function<void (int)>& call, int k)
{
    call (k);
}

// Takes the harness's own cost off every other case's; answers that cost.
double removeHarness (Results& results)
{
    // If the harness has no result, operator[] inserts it as 0, so nothing is subtracted.
    const auto harness = results[BaselineNames::harness];

    for (auto& [name, cost] : results)
        if (name != BaselineNames::harness)
            cost -= harness;

    return harness;
}

// processBlock/hostEvents/256 -> processBlock/hostEvents/0: the same call with no messages
std::string noMessagesCaseOf (const BenchmarkCase& c)
{
    // A name with no '/' keeps its whole text, because rfind gives npos, and gets "/0" added.
    return c.name.substr (0, c.name.rfind ('/')) + "/0";
}

void printRatios (const std::vector<BenchmarkCase>& cases, const Results& results)
{
    const auto find = [&] (const std::string& name)
    {
        const auto found = results.find (name);
        // -1 marks a missing result. Ratios need ours >= 0 and base > 0, so a baseline that costs
        // nothing after the harness is removed prints no row.
        return found == results.end() ? -1.0 : found->second;
    };

    std::cout << "\nOurs divided by its baseline:\n";

    for (const auto& c : cases)
        for (const auto& baseline : c.baselines)
            if (const auto ours = find (c.name), base = find (baseline); ours >= 0 && base > 0)
                std::cout << "  " << std::left << std::setw (34) << c.name << " / " << std::setw (34) << baseline
                          << std::right << std::fixed << std::setprecision (2) << std::setw (9) << ours / base << "\n";

    auto heading = "\nPer message (queued, or from the host), (N messages - none) / N, against the copy's per event:\n";

    for (const auto& c : cases)
    {
        if (c.messagesPerCall == 0)
            continue;

        // For a case that handles messages, its first baseline is the copy of the same count.
        // Example: ours 5000, none 1000 and n 256 give 15.63 per message; a copy of 2560 gives
        // 10.00 per event, and the ratio is 1.56.
        const auto ours = find (c.name), none = find (noMessagesCaseOf (c)), copy = find (c.baselines.front());

        if (ours >= 0 && none >= 0 && copy > 0)
        {
            const auto n = (double) c.messagesPerCall;
            // std::exchange prints the heading once, before the first row, and leaves an empty
            // string for the rows after it.
            std::cout << std::exchange (heading, "") << "  " << std::left << std::setw (34) << c.name << std::right
                      << std::fixed << std::setprecision (2) << std::setw (12) << (ours - none) / n << std::setw (12)
                      << copy / n << std::setw (9) << (ours - none) / copy << "\n";
        }
    }
}

//==============================================================================
// Collects each case's time per call while Google Benchmark's own console output goes on.
class CollectingReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        // Only iteration runs without an error are kept, so aggregate rows are skipped. A later
        // run with the same name overwrites an earlier one.
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    Results nanoseconds;
};

int runOnTheClock (std::vector<BenchmarkCase>& cases, int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    for (auto& c : cases)
    {
        // The lambda holds c by reference, so cases must outlive RunSpecifiedBenchmarks.
        benchmark::RegisterBenchmark (c.name.c_str(),
                                      [&c] (benchmark::State& state)
                                      {
                                          if (c.setUp)
                                              c.setUp();

                                          // Starting k at callsPerRound makes the first iteration
                                          // run prepare before any measured call. After that,
                                          // every callsPerRound iterations pay one prepare, with
                                          // the clock paused.
                                          auto k = c.callsPerRound;

                                          for (auto _ : state)
                                          {
                                              if (k == c.callsPerRound)
                                              {
                                                  state.PauseTiming();

                                                  if (c.prepare)
                                                      c.prepare();

                                                  k = 0;
                                                  state.ResumeTiming();
                                              }

                                              measuredCall (c.call, k++);
                                          }
                                      })
            ->Unit (benchmark::kNanosecond);
    }

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    auto results = reporter.nanoseconds;
    const auto harness = removeHarness (results);
    std::cout << "\n(times in ns per call, less the harness's " << harness << " ns)";
    printRatios (cases, results);
    return 0;
}

//==============================================================================
double readInstructions (const std::string& dumpFile)
{
    std::ifstream in (dumpFile);
    std::string line;

    // rfind with position 0 tests whether the line starts with "totals:". The number after it is
    // the dump's total count. A missing file or line gives -1.
    while (std::getline (in, line))
        if (line.rfind ("totals:", 0) == 0)
            return std::stod (line.substr (7));

    return -1.0;
}

int countInstructions (const std::vector<BenchmarkCase>& cases, const std::string& dumpBase, const std::string& filter)
{
#if TESSALINE_HAS_CALLGRIND
    if (!RUNNING_ON_VALGRIND)
    {
        std::cerr << "--instructions runs under callgrind: use scripts/bench\n";
        return 1;
    }

    // The cases whose names hold the filter's text, with what they are divided by.
    std::set<std::string> wanted{BaselineNames::harness};

    // An empty filter matches every name. Each matching case brings its baselines and its
    // no-messages case, so each of its ratios has both sides measured.
    for (const auto& c : cases)
        if (c.name.find (filter) != std::string::npos)
        {
            wanted.insert (c.name);
            wanted.insert (c.baselines.begin(), c.baselines.end());
            wanted.insert (noMessagesCaseOf (c));
        }

    Results perCall;
    auto dumps = 0;

    // Cases run in the order of cases, so the dumps are numbered in that order, baselines first.
    for (const auto& c : cases)
    {
        if (wanted.count (c.name) == 0)
            continue;

        if (c.setUp)
            c.setUp();

        // Counts restart here, after setUp, so each dump holds only this case's rounds.
        CALLGRIND_ZERO_STATS;

        for (int round = 0; round < c.roundsCounted; ++round)
        {
            if (c.prepare)
                c.prepare();

            for (int k = 0; k < c.callsPerRound; ++k)
                measuredCall (c.call, k);
        }

        CALLGRIND_DUMP_STATS_AT (c.name.c_str());
        // Callgrind appends ".N" to the output file for the Nth dump, counting from 1. So dumpBase
        // must be the FILE given to --callgrind-out-file.
        const auto instructions = readInstructions (dumpBase + "." + std::to_string (++dumps));

        if (instructions < 0)
        {
            std::cerr << "no callgrind dump in " << dumpBase << "." << dumps << "\n";
            return 1;
        }

        // Example: 4 rounds of 64 calls and 512000 instructions give 2000 per call.
        perCall[c.name] = instructions / (c.roundsCounted * c.callsPerRound);
    }

    const auto harness = removeHarness (perCall);
    std::cout << "Instructions per call, less the harness's " << harness << ":\n";

    for (const auto& c : cases)
    {
        if (perCall.count (c.name) == 0 || c.name == BaselineNames::harness)
            continue;

        std::cout << "  " << std::left << std::setw (34) << c.name << std::right << std::fixed << std::setprecision (1)
                  << std::setw (16) << perCall[c.name] << "\n";
    }

    printRatios (cases, perCall);
    return 0;
#else
    juce::ignoreUnused (cases, dumpBase, filter);
    std::cerr << "built without valgrind/callgrind.h: instruction counts are not available\n";
    return 1;
#endif
}

} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    auto cases = makeBenchmarkCases();

    // The filter is read only when "--filter" is exactly argv[3]. Any other arguments go to Google
    // Benchmark.
    if (argc >= 3 && std::strcmp (argv[1], "--instructions") == 0)
    {
        const auto filter = argc >= 5 && std::strcmp (argv[3], "--filter") == 0 ? std::string (argv[4]) : std::string();
        return countInstructions (cases, argv[2], filter);
    }

    return runOnTheClock (cases, argc, argv);
}
