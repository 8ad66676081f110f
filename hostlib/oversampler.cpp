#include "oversampler.h"

#include <math.h>
#include <string.h>

#include <xmmintrin.h>

namespace zekthost {

namespace {

const int kMaxFactor = 8;
// Band edges as fractions of the base rate.
const double kPassEdge = 20.0 / 48.0;
const double kStopEdge = 0.5;

// Modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

int designIndex(int factor) { return factor == 2 ? 0 : factor == 4 ? 1 : 2; }

// Kaiser-windowed sinc low-pass of `length` (odd) taps, cut off midway
// between the band edges, with the window's beta for the attenuation that
// this length reaches over the transition band; normalised to unit DC gain.
std::vector<float> kaiserLowPass(int factor, int length) {
    const double transition = 2.0 * M_PI * (kStopEdge - kPassEdge) / factor;  // rad/sample
    const double attenuation = 2.285 * transition * (length - 1) + 7.95;      // dB
    const double beta = attenuation > 50 ? 0.1102 * (attenuation - 8.7)
                                         : 0.5842 * pow(attenuation - 21, 0.4) + 0.07886 * (attenuation - 21);
    const double cutoff = (kPassEdge + kStopEdge) / 2.0 / factor;  // cycles/sample
    const double centre = (length - 1) / 2.0;
    std::vector<double> h(static_cast<size_t>(length));
    double sum = 0;
    for (int i = 0; i < length; ++i) {
        const double t = i - centre;
        const double sinc = t == 0 ? 2.0 * cutoff : sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
        const double r = t / centre;
        h[static_cast<size_t>(i)] = sinc * besselI0(beta * sqrt(1.0 - r * r)) / besselI0(beta);
        sum += h[static_cast<size_t>(i)];
    }
    std::vector<float> taps(h.size());
    for (size_t i = 0; i < h.size(); ++i) taps[i] = static_cast<float>(h[i] / sum);
    return taps;
}

// The filters' sums of products. Four partial sums, so that the additions
// do not wait on one another: in double precision one product at a time, or
// in single precision in SSE's four lanes on processors that have it (each
// partial sum adds a tenth of the taps or fewer, which keeps its rounding
// below -120 dB). Each gives the same bits in both architectures' builds,
// which do this arithmetic alike (cmake/host_float.cmake).
float dotX87(const float* a, const float* b, unsigned n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += static_cast<double>(a[i]) * static_cast<double>(b[i]);
        s1 += static_cast<double>(a[i + 1]) * static_cast<double>(b[i + 1]);
        s2 += static_cast<double>(a[i + 2]) * static_cast<double>(b[i + 2]);
        s3 += static_cast<double>(a[i + 3]) * static_cast<double>(b[i + 3]);
    }
    for (; i < n; ++i) s0 += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    return static_cast<float>((s0 + s1) + (s2 + s3));
}

__attribute__((target("sse"))) float dotSse(const float* a, const float* b, unsigned n) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    unsigned i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
        s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
    }
    float lanes[4];
    _mm_storeu_ps(lanes, _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
    double sum = (static_cast<double>(lanes[0]) + static_cast<double>(lanes[1])) +
                 (static_cast<double>(lanes[2]) + static_cast<double>(lanes[3]));
    for (; i < n; ++i) sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    return static_cast<float>(sum);
}

bool processorHasSse() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse");
}

// The stop band every minimum-phase stage is designed for.
const double kHalfBandAttenuationDb = 110.0;
const int kMaxCoefficients = 16;

// An elliptic half-band low-pass in the polyphase allpass form: for a
// transition band `transition` wide (a fraction of the stage's own rate,
// centred on a quarter of it), the fewest coefficients whose stop band
// reaches `attenuationDb`, ascending. From the filter's selectivity k and
// the nome q of the elliptic functions, each coefficient comes from one
// zero of the elliptic rational function (two quickly converging theta
// series).
std::vector<double> halfBandDesign(double transition, double attenuationDb) {
    double k = tan((1.0 - 2.0 * transition) * M_PI / 4.0);
    k *= k;
    const double root = pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - root) / (1.0 + root);
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    int n = 1;
    for (; n < kMaxCoefficients; ++n) {
        const double a = 4.0 * pow(q, (2.0 * n + 1.0) / 2.0);
        if (-10.0 * log10(a / (1.0 + a)) >= attenuationDb) break;
    }
    const double order = 2.0 * n + 1.0;
    std::vector<double> coefficients;
    for (int i = 1; i <= n; ++i) {
        double num = 0.0, den = 0.0, term = 1.0;
        for (int m = 0; m < 100 && fabs(term) > 1e-100; ++m) {
            term = (m % 2 ? -1.0 : 1.0) * pow(q, m * (m + 1.0)) * sin((2.0 * m + 1.0) * i * M_PI / order);
            num += term;
        }
        term = 1.0;
        for (int m = 1; m < 100 && fabs(term) > 1e-100; ++m) {
            term = (m % 2 ? -1.0 : 1.0) * pow(q, static_cast<double>(m) * m) * cos(2.0 * m * i * M_PI / order);
            den += term;
        }
        const double w = num * pow(q, 0.25) / (den + 0.5), w2 = w * w;
        const double x = sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        coefficients.push_back((1.0 - x) / (1.0 + x));
    }
    return coefficients;
}

}  // namespace

bool Oversampler::validFactor(int factor) { return factor == 1 || factor == 2 || factor == 4 || factor == 8; }

unsigned Oversampler::latencyOf(int factor, Filter filter) {
    if (factor <= 1) return 0;
    return filter == Filter::Linear ? kLatency : minimumDesign().latency[factor == 2 ? 0 : factor == 4 ? 1 : 2];
}

const char* Oversampler::filterName(Filter filter) { return filter == Filter::Linear ? "linear" : "minimum"; }

bool Oversampler::parseFilter(const char* name, Filter* filter) {
    for (Filter f : {Filter::Linear, Filter::Minimum})
        if (strcmp(name, filterName(f)) == 0) {
            *filter = f;
            return true;
        }
    return false;
}

const std::vector<double>& Oversampler::halfBandCoefficients(int stage) {
    return minimumDesign().coefficients[stage < 0 ? 0 : stage > 2 ? 2 : stage];
}

// The three 2x stages, at twice, four and eight times the base rate: the
// first passes up to kPassEdge of the base rate and stops from 1 - kPassEdge
// (what folds back into the pass band); each later one stops from its own
// half rate less kPassEdge, which folds into the first stage's pass band.
// The latency of each factor is where an impulse through up and down
// stages (the float arithmetic that runs) peaks.
const Oversampler::MinimumDesign& Oversampler::minimumDesign() {
    static const MinimumDesign design = [] {
        MinimumDesign d = {};
        for (int s = 0; s < 3; ++s) {
            const double rate = 2.0 * (1 << s);  // in base rates
            const double transition = s == 0 ? (1.0 - 2.0 * kPassEdge) / 2.0 : 0.5 - 2.0 * kPassEdge / rate;
            d.coefficients[s] = halfBandDesign(transition, kHalfBandAttenuationDb);
            StageCoefficients& k = d.stages[s];
            for (size_t i = 0; i < d.coefficients[s].size() && i / 2 < kMaxSections; ++i)
                k.a[i % 2][k.sections[i % 2]++] = static_cast<float>(d.coefficients[s][i]);
        }
        for (int stages = 1; stages <= 3; ++stages) {
            const unsigned frames = 64;
            std::vector<float> a(8 * frames, 0.0f), b(8 * frames, 0.0f);
            HalfBandState h[3] = {};
            a[0] = 1.0f;
            float* x = a.data();
            unsigned n = frames;
            for (int s = 0; s < stages; ++s) {
                float* to = x == a.data() ? b.data() : a.data();
                upStage(d.stages[s], h[s], x, n, to);
                x = to;
                n *= 2;
            }
            for (int s = stages - 1; s >= 0; --s) {
                n /= 2;
                downStage(d.stages[s], h[s], x, n, x);
            }
            unsigned peak = 0;
            for (unsigned i = 0; i < frames; ++i)
                if (fabsf(x[i]) > fabsf(x[peak])) peak = i;
            d.latency[stages - 1] = peak;
        }
        return d;
    }();
    return design;
}

// Up by 2: each input sample gives two outputs, one from each branch.
void Oversampler::upStage(const StageCoefficients& k, HalfBandState& h, const float* in, unsigned n, float* out) {
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned b = 0; b < 2; ++b) {
            Branch& r = h.up[b];
            float v = in[i];
            for (unsigned s = 0; s < k.sections[b]; ++s) {
                const float y = k.a[b][s] * (v - r.y1[s]) + r.x1[s];
                r.x1[s] = v;
                r.y1[s] = y;
                v = y;
            }
            out[2 * i + b] = v;
        }
    }
}

// Down by 2 into `n` outputs: the even sample through the first branch, the
// odd one before it through the second, their mean. `out` may be `in`.
void Oversampler::downStage(const StageCoefficients& k, HalfBandState& h, const float* in, unsigned n, float* out) {
    for (unsigned i = 0; i < n; ++i) {
        float v[2] = {in[2 * i], h.odd};
        h.odd = in[2 * i + 1];
        for (unsigned b = 0; b < 2; ++b) {
            Branch& r = h.down[b];
            for (unsigned s = 0; s < k.sections[b]; ++s) {
                const float y = k.a[b][s] * (v[b] - r.y1[s]) + r.x1[s];
                r.x1[s] = v[b];
                r.y1[s] = y;
                v[b] = y;
            }
        }
        out[i] = 0.5f * (v[0] + v[1]);
    }
}

void Oversampler::processMinimum(const float* in, float* out, unsigned frames, Stage stage, void* context) {
    const unsigned C = static_cast<unsigned>(mChannels);
    for (unsigned c = 0; c < C; ++c) {
        float* x = mInput[c].data();
        for (unsigned i = 0; i < frames; ++i) x[i] = in[i * C + c];
        float* buffers[2] = {mHigh[c].data(), mPingPong.data()};
        float* y = x;
        unsigned n = frames;
        for (int s = 0; s < mStages; ++s) {
            upStage(mMinimum->stages[s], mHalfBands[c][static_cast<size_t>(s)], y, n, buffers[s % 2]);
            y = buffers[s % 2];
            n *= 2;
        }
        stage(context, y, n);
        for (int s = mStages - 1; s >= 0; --s) {
            n /= 2;
            downStage(mMinimum->stages[s], mHalfBands[c][static_cast<size_t>(s)], y, n, y);
        }
        for (unsigned i = 0; i < frames; ++i) out[i * C + c] = y[i];
    }
}

Oversampler::Oversampler(int channels, unsigned maxBlock, Arithmetic arithmetic)
    : mChannels(channels < 1 ? 1 : channels), mMaxBlock(maxBlock < 1 ? 1 : maxBlock), mMinimum(&minimumDesign()) {
    const bool sse = arithmetic == Arithmetic::Sse || (arithmetic == Arithmetic::Auto && processorHasSse());
    mArithmetic = sse ? Arithmetic::Sse : Arithmetic::X87;
    mDot = sse ? dotSse : dotX87;
    const unsigned L = kLatency;
    for (int factor : {2, 4, 8}) {
        Design& d = mDesigns[designIndex(factor)];
        d.factor = factor;
        d.taps = kaiserLowPass(factor, factor * static_cast<int>(L) + 1);
        // Phase p computes high-rate sample n*factor + p from base samples
        // n-L..n: tap j of the phase is factor * h[p + j*factor], stored
        // reversed so that the sum runs forward over the input.
        d.phases.assign(static_cast<size_t>(factor) * (L + 1), 0.0f);
        for (int p = 0; p < factor; ++p)
            for (unsigned j = 0; j <= L; ++j) {
                const size_t i = static_cast<size_t>(p) + static_cast<size_t>(j) * static_cast<size_t>(factor);
                if (i < d.taps.size())
                    d.phases[static_cast<unsigned>(p) * (L + 1) + (L - j)] = static_cast<float>(factor) * d.taps[i];
            }
    }
    mInput.assign(static_cast<size_t>(mChannels), std::vector<float>(L + mMaxBlock, 0.0f));
    mHigh.assign(static_cast<size_t>(mChannels),
                 std::vector<float>(static_cast<size_t>(kMaxFactor) * (L + mMaxBlock), 0.0f));
    mHalfBands.assign(static_cast<size_t>(mChannels), std::vector<HalfBandState>(3, HalfBandState()));
    mPingPong.assign(static_cast<size_t>(kMaxFactor) * mMaxBlock, 0.0f);
}

const std::vector<float>& Oversampler::prototype(int factor) const { return mDesigns[designIndex(factor)].taps; }

const Oversampler::Design& Oversampler::design() const { return mDesigns[designIndex(mFactor)]; }

bool Oversampler::setFactor(int factor) {
    if (!validFactor(factor)) return false;
    if (factor != mFactor) {
        mFactor = factor;
        mStages = factor == 2 ? 1 : factor == 4 ? 2 : factor == 8 ? 3 : 0;
        reset();
    }
    return true;
}

void Oversampler::setFilter(Filter filter) {
    if (filter == mFilter) return;
    mFilter = filter;
    reset();
}

void Oversampler::reset() {
    for (std::vector<float>& v : mInput) memset(v.data(), 0, v.size() * sizeof(float));
    for (std::vector<float>& v : mHigh) memset(v.data(), 0, v.size() * sizeof(float));
    for (std::vector<HalfBandState>& v : mHalfBands) memset(v.data(), 0, v.size() * sizeof(HalfBandState));
}

void Oversampler::process(const float* in, float* out, unsigned frames, Stage stage, void* context) {
    const unsigned C = static_cast<unsigned>(mChannels);
    for (unsigned done = 0; done < frames;) {
        const unsigned n = frames - done < mMaxBlock ? frames - done : mMaxBlock;
        processBlock(in + static_cast<size_t>(done) * C, out + static_cast<size_t>(done) * C, n, stage, context);
        done += n;
    }
}

void Oversampler::processBlock(const float* in, float* out, unsigned frames, Stage stage, void* context) {
    const unsigned C = static_cast<unsigned>(mChannels);
    if (mFactor == 1) {
        if (out != in) memmove(out, in, static_cast<size_t>(frames) * C * sizeof(float));
        for (unsigned c = 0; c < C; ++c) {
            // The stage works on one channel's contiguous samples: gather, run, scatter.
            float* x = mInput[c].data();
            for (unsigned i = 0; i < frames; ++i) x[i] = out[i * C + c];
            stage(context, x, frames);
            for (unsigned i = 0; i < frames; ++i) out[i * C + c] = x[i];
        }
        return;
    }
    if (mFilter == Filter::Minimum) {
        processMinimum(in, out, frames, stage, context);
        return;
    }
    const Design& d = design();
    const unsigned M = static_cast<unsigned>(d.factor), L = kLatency, taps = M * L + 1;
    const unsigned history = M * L;  // high-rate samples kept before the block
    for (unsigned c = 0; c < C; ++c) {
        float* x = mInput[c].data();
        float* u = mHigh[c].data();
        for (unsigned i = 0; i < frames; ++i) x[L + i] = in[i * C + c];
        for (unsigned i = 0; i < frames; ++i)
            for (unsigned p = 0; p < M; ++p) u[history + i * M + p] = mDot(&d.phases[p * (L + 1)], x + i, L + 1);
        stage(context, u + history, frames * M);
        for (unsigned i = 0; i < frames; ++i) out[i * C + c] = mDot(d.taps.data(), u + i * M, taps);
        memmove(x, x + frames, L * sizeof(float));
        memmove(u, u + frames * M, history * sizeof(float));
    }
}

}  // namespace zekthost
