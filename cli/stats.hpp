// SPDX-License-Identifier: MIT
// The statistics of qel speed and qel compare: quantiles of timed samples,
// and whether two sets of samples differ, by a bootstrap interval of the
// ratio of their medians and the Mann-Whitney U test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qel_cli {

// Quantile p (0 to 1) of samples (not empty), interpolating linearly
// between the two nearest ranks; linear time.
double Quantile(std::vector<double> samples, double p);
inline double Median(std::vector<double> samples) { return Quantile(std::move(samples), 0.5); }

// The mean of samples (not empty), and their standard deviation with n - 1
// in the denominator, none below two samples.
double Mean(std::span<const double> samples);
std::optional<double> StandardDeviation(std::span<const double> samples);

struct Interval {
    double low, high;
};

// A 95 % percentile-bootstrap interval of Median(now) / Median(old):
// resamples of each side with replacement, drawn from a generator with a
// fixed seed, so that the same samples always give the same interval. A
// side of more than kBootstrapSamples is first thinned to a subsample of
// that many drawn from the same seed, so that the cost is linear in the
// samples. Neither side empty, old's medians positive.
inline constexpr std::size_t kBootstrapSamples = 2000;
Interval MedianRatioInterval(std::span<const double> old, std::span<const double> now,
                             int resamples = 10000, std::uint64_t seed = 20261217);

struct UTest {
    double u;    // U of the first sample: pairs (a, b) with a > b, a tie counting 1/2
    double p;    // two-sided
    bool exact;  // from the exact distribution, else the normal approximation
};

// The two-sided Mann-Whitney U test of a against b (neither empty). Exact
// when there are no ties and each side has at most kExactUMaxSize samples;
// otherwise the normal approximation with the tie correction and a
// continuity correction of 1/2. p = 1 when every sample is equal.
inline constexpr std::size_t kExactUMaxSize = 25;
UTest MannWhitneyU(std::span<const double> a, std::span<const double> b);

}  // namespace qel_cli
