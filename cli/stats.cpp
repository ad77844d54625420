// SPDX-License-Identifier: MIT
#include "stats.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace qel_cli {

double Quantile(std::vector<double> samples, double p) {
    // Linear time: the lower rank by selection, the next one the least of
    // what lies above it.
    const double h = (double(samples.size()) - 1) * p;
    const std::size_t low = std::size_t(std::floor(h));
    const auto at = samples.begin() + std::ptrdiff_t(low);
    std::nth_element(samples.begin(), at, samples.end());
    const double low_value = *at;
    if (low + 1 >= samples.size()) return low_value;
    const double high_value = *std::min_element(at + 1, samples.end());
    return low_value + (h - double(low)) * (high_value - low_value);
}

double Mean(std::span<const double> samples) {
    double sum = 0;
    for (const double x : samples) sum += x;
    return sum / double(samples.size());
}

std::optional<double> StandardDeviation(std::span<const double> samples) {
    if (samples.size() < 2) return std::nullopt;
    const double mean = Mean(samples);
    double squares = 0;
    for (const double x : samples) squares += (x - mean) * (x - mean);
    return std::sqrt(squares / double(samples.size() - 1));
}

Interval MedianRatioInterval(std::span<const double> old, std::span<const double> now,
                             int resamples, std::uint64_t seed) {
    // mt19937_64 is the same sequence everywhere; the reductions to an index
    // are written out, since the standard distributions differ by library.
    std::mt19937_64 random(seed);
    // A side of more than kBootstrapSamples is first thinned to that many,
    // drawn without replacement by the same generator: the interval is then
    // that of the thinned samples, a little wider than the whole side's.
    const auto thinned = [&](std::span<const double> samples) {
        std::vector<double> kept(samples.begin(), samples.end());
        if (kept.size() <= kBootstrapSamples) return kept;
        for (std::size_t i = 0; i < kBootstrapSamples; ++i)
            std::swap(kept[i], kept[i + std::size_t(random() % (kept.size() - i))]);
        kept.resize(kBootstrapSamples);
        return kept;
    };
    const std::vector<double> old_kept = thinned(old), now_kept = thinned(now);
    std::vector<double> drawn;
    const auto resample_median = [&](const std::vector<double>& samples) {
        drawn.resize(samples.size());
        for (double& value : drawn) value = samples[random() % samples.size()];
        return Quantile(drawn, 0.5);
    };
    std::vector<double> ratios(static_cast<std::size_t>(resamples));
    for (double& ratio : ratios) {
        const double old_median = resample_median(old_kept);
        ratio = resample_median(now_kept) / old_median;
    }
    return {Quantile(ratios, 0.025), Quantile(ratios, 0.975)};
}

namespace {

// How many of the C(m + n, m) orderings of m + n distinct values give each
// U from 0 to m n, by f(m, n, u) = f(m - 1, n, u - n) + f(m, n - 1, u): the
// largest value belongs to the first sample (it exceeds all n of the
// second) or to the second.
std::vector<double> ExactUCounts(std::size_t m, std::size_t n) {
    // row[j] holds f(i, j, .) for the current i.
    std::vector<std::vector<double>> row(n + 1, std::vector<double>(m * n + 1, 0));
    for (std::size_t j = 0; j <= n; ++j) row[j][0] = 1;  // f(0, j, .)
    for (std::size_t i = 1; i <= m; ++i) {
        std::vector<std::vector<double>> next(n + 1, std::vector<double>(m * n + 1, 0));
        next[0][0] = 1;  // f(i, 0, .)
        for (std::size_t j = 1; j <= n; ++j)
            for (std::size_t u = 0; u <= m * n; ++u)
                next[j][u] = (u >= j ? row[j][u - j] : 0) + next[j - 1][u];
        row = std::move(next);
    }
    return row[n];
}

}  // namespace

UTest MannWhitneyU(std::span<const double> a, std::span<const double> b) {
    const std::size_t m = a.size(), n = b.size();
    std::vector<std::pair<double, int>> all;
    for (double x : a) all.emplace_back(x, 0);
    for (double x : b) all.emplace_back(x, 1);
    std::sort(all.begin(), all.end());
    // Mid-ranks for ties, and the tie correction's sum of t^3 - t.
    double rank_sum_a = 0, tie_sum = 0;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j].first == all[i].first) ++j;
        const double mid_rank = (double(i + 1) + double(j)) / 2;
        for (std::size_t k = i; k < j; ++k)
            if (all[k].second == 0) rank_sum_a += mid_rank;
        const double t = double(j - i);
        tie_sum += t * t * t - t;
        i = j;
    }
    const double mn = double(m) * double(n);
    const double u = rank_sum_a - double(m) * double(m + 1) / 2;

    if (tie_sum == 0 && m <= kExactUMaxSize && n <= kExactUMaxSize) {
        const std::vector<double> counts = ExactUCounts(m, n);
        double total = 0, tail = 0;
        const double smaller = std::min(u, mn - u);
        for (std::size_t k = 0; k < counts.size(); ++k) {
            total += counts[k];
            if (double(k) <= smaller) tail += counts[k];
        }
        return {u, std::min(1.0, 2 * tail / total), true};
    }
    const double size = double(m + n);
    const double variance = mn / 12 * ((size + 1) - tie_sum / (size * (size - 1)));
    if (!(variance > 0)) return {u, 1.0, false};
    const double z = std::max(0.0, std::fabs(u - mn / 2) - 0.5) / std::sqrt(variance);
    return {u, std::min(1.0, std::erfc(z / std::sqrt(2.0))), false};
}

}  // namespace qel_cli
