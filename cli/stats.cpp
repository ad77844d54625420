// SPDX-License-Identifier: MIT
#include "stats.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace qel_cli {

double Quantile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const double h = (double(samples.size()) - 1) * p;
    const std::size_t low = std::size_t(std::floor(h));
    const std::size_t high = std::min(low + 1, samples.size() - 1);
    return samples[low] + (h - double(low)) * (samples[high] - samples[low]);
}

Interval MedianRatioInterval(std::span<const double> old, std::span<const double> now,
                             int resamples, std::uint64_t seed) {
    // mt19937_64 is the same sequence everywhere; the reduction to an index
    // is written out, since the standard distributions differ by library.
    std::mt19937_64 random(seed);
    const auto resample_median = [&](std::span<const double> samples) {
        std::vector<double> drawn(samples.size());
        for (double& value : drawn) value = samples[random() % samples.size()];
        return Median(std::move(drawn));
    };
    std::vector<double> ratios(static_cast<std::size_t>(resamples));
    for (double& ratio : ratios) {
        const double old_median = resample_median(old);
        ratio = resample_median(now) / old_median;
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
