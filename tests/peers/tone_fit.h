// How well a decoded stretch of sound matches tones of known frequencies: the least-squares fit
// of a sine and a cosine per tone, the signal-to-noise ratio of fit against what is left, and
// the amplitude found for each tone. Header-only: native and Wine tests use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace cvr::peers {

struct ToneFit {
    double snrDb = -1000.0;
    std::vector<double> amplitude;  // per tone, in the samples' unit
    double zeroCrossingHz = 0.0;    // frequency from the sign changes (for a single tone)
};

inline ToneFit FitTones(const std::vector<double>& x, int rate, const std::vector<double>& hertz) {
    ToneFit fit;
    const size_t k = hertz.size() * 2;
    if (x.empty() || k == 0) {
        return fit;
    }
    // Normal equations A^T A c = A^T x over the basis sin, cos of each tone.
    auto basis = [&](size_t j, size_t n) {
        const double w = 2.0 * M_PI * hertz[j / 2] * double(n) / rate;
        return j % 2 == 0 ? std::sin(w) : std::cos(w);
    };
    std::vector<double> m(k * (k + 1), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        for (size_t r = 0; r < k; ++r) {
            const double br = basis(r, n);
            for (size_t c = 0; c < k; ++c) {
                m[r * (k + 1) + c] += br * basis(c, n);
            }
            m[r * (k + 1) + k] += br * x[n];
        }
    }
    for (size_t p = 0; p < k; ++p) {  // Gauss-Jordan; the matrix is positive definite
        const double pivot = m[p * (k + 1) + p];
        for (size_t c = 0; c <= k; ++c) {
            m[p * (k + 1) + c] /= pivot;
        }
        for (size_t r = 0; r < k; ++r) {
            if (r != p) {
                const double f = m[r * (k + 1) + p];
                for (size_t c = 0; c <= k; ++c) {
                    m[r * (k + 1) + c] -= f * m[p * (k + 1) + c];
                }
            }
        }
    }
    double signal = 0.0, noise = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        double y = 0.0;
        for (size_t j = 0; j < k; ++j) {
            y += m[j * (k + 1) + k] * basis(j, n);
        }
        signal += y * y;
        noise += (x[n] - y) * (x[n] - y);
    }
    fit.snrDb = 10.0 * std::log10((signal + 1e-30) / (noise + 1e-30));
    for (size_t t = 0; t < hertz.size(); ++t) {
        fit.amplitude.push_back(std::hypot(m[2 * t * (k + 1) + k], m[(2 * t + 1) * (k + 1) + k]));
    }
    int crossings = 0;
    for (size_t n = 1; n < x.size(); ++n) {
        crossings += (x[n - 1] < 0.0) != (x[n] < 0.0);
    }
    fit.zeroCrossingHz = crossings / 2.0 / (double(x.size()) / rate);
    return fit;
}

// Sound that may have lost packages on its way (a call's sound channel drops a package that
// comes too late): each frame is fitted on its own, with its own phase. A frame carries the
// tones when its ratio is above `minSnrDb` and each tone's amplitude within 15 % of `each`.
struct FramesFit {
    size_t frames = 0;
    size_t carrying = 0;  // frames that carry the tones
    double medianSnrDb = -1000.0;
};

inline FramesFit FitTonesByFrame(const std::vector<double>& x, int rate, int frameSize,
                                 const std::vector<double>& hertz, double each, double minSnrDb) {
    FramesFit result;
    std::vector<double> ratios;
    for (size_t at = 0; frameSize > 0 && at + size_t(frameSize) <= x.size();
         at += size_t(frameSize)) {
        const std::vector<double> frame(x.begin() + long(at), x.begin() + long(at) + frameSize);
        const ToneFit fit = FitTones(frame, rate, hertz);
        bool carries = fit.snrDb > minSnrDb;
        for (double a : fit.amplitude) {
            carries = carries && std::fabs(a - each) <= each * 0.15;
        }
        ++result.frames;
        result.carrying += carries ? 1 : 0;
        ratios.push_back(fit.snrDb);
    }
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
        result.medianSnrDb = ratios[ratios.size() / 2];
    }
    return result;
}

}  // namespace cvr::peers
