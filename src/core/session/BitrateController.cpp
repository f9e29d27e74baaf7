#include "session/BitrateController.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {
constexpr size_t kRttWindow = 30;
} // namespace

BitrateController::BitrateController(const Limits& limits)
    : limits_(limits), kbps_(std::clamp(limits.startKbps, limits.minKbps, limits.maxKbps)), fps_(limits.maxFps)
{
}

double BitrateController::baseRoundTripMs() const
{
    if (rtts_.empty())
        return -1;
    return *std::min_element(rtts_.begin(), rtts_.end());
}

int BitrateController::framerateFor(int kbps) const
{
    // Below these rates a full frame rate leaves too few bits per picture:
    // fewer, sharper pictures read better than many smeared ones.
    int fps = limits_.maxFps;
    if (kbps < 300)
        fps = limits_.minFps;
    else if (kbps < 700)
        fps = std::max(limits_.minFps, limits_.maxFps / 2);
    return std::clamp(fps, limits_.minFps, limits_.maxFps);
}

bool BitrateController::update(const Sample& sample)
{
    const int oldKbps = kbps_;
    const int oldFps = fps_;
    const double loss = std::clamp(sample.fractionLost, 0.0, 1.0);

    double queueingMs = 0;
    if (sample.roundTripMs >= 0) {
        rtts_.push_back(sample.roundTripMs);
        if (rtts_.size() > kRttWindow)
            rtts_.pop_front();
        queueingMs = sample.roundTripMs - baseRoundTripMs();
    }

    const bool overuse = queueingMs > kOveruseDelayMs;
    if (loss > kHighLoss || overuse) {
        // Cut towards what actually got through.
        double base = kbps_;
        if (sample.sentKbps > 0)
            base = std::min(base, sample.sentKbps);
        const double factor = loss > kHighLoss ? 1.0 - 0.5 * loss : 0.85;
        kbps_ = int(std::lround(std::max(double(limits_.minKbps), base * factor)));
        holdIntervals_ = 2;
        goodIntervals_ = 0;
    } else if (loss < kLowLoss) {
        ++goodIntervals_;
        if (holdIntervals_ > 0) {
            --holdIntervals_;
        } else if (sample.sentKbps <= 0 || sample.sentKbps >= 0.5 * kbps_) {
            // Grow only while the encoder uses what it has: a static screen
            // must not accumulate a rate the link never carried.
            kbps_ = std::min(limits_.maxKbps, int(std::lround(kbps_ * 1.08 + 10)));
        }
    } else {
        goodIntervals_ = 0;
    }

    int fps = framerateFor(kbps_);
    if (loss > kHeavyLoss)
        fps = limits_.minFps;
    // The frame rate comes back one step at a time, after the link has been
    // clean for a few intervals.
    if (fps > fps_ && goodIntervals_ < 3)
        fps = fps_;
    else if (fps > fps_)
        fps = std::min(fps, fps_ + 5);
    fps_ = std::clamp(fps, limits_.minFps, limits_.maxFps);

    return kbps_ != oldKbps || fps_ != oldFps;
}

} // namespace corvane
