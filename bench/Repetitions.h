// Benchmark start-up for comparisons on a shared machine: unless the command
// line says otherwise, every benchmark runs five times, the runs of all of
// them shuffled together so that a busy moment falls on a figure and its
// baseline alike, and ratios compare medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

inline void initialize_with_repetitions(int argc, char** argv)
{
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(),
                     [](const char* a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; })) {
        args.push_back(repetitions);
        args.push_back(interleave);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}
