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
        // The report after a cut still counts what was lost or queued before
        // the cut took effect: cut again only when it is worse.
        const bool worse = loss > lastLoss_ + 0.05 || queueingMs > lastQueueingMs_ + 20;
        if (!justCut_ || worse) {
            // Aim below what got through: the rate sent less what was lost,
            // or, when the queue grows, less the more it has grown.
            const double through = sample.sentKbps > 0 ? std::min<double>(kbps_, sample.sentKbps) : kbps_;
            double target = through * (1.0 - loss) * 0.85;
            if (overuse)
                target = std::min(target, through * std::clamp(1.0 - queueingMs / 1000.0, 0.5, 0.85));
            kbps_ = int(std::lround(std::clamp(target, double(limits_.minKbps), double(kbps_))));
            justCut_ = true;
        } else {
            justCut_ = false;
        }
        holdIntervals_ = 2;
        goodIntervals_ = 0;
    } else if (loss < kLowLoss && queueingMs <= kHoldDelayMs) {
        justCut_ = false;
        ++goodIntervals_;
        if (holdIntervals_ > 0) {
            --holdIntervals_;
        } else if (sample.sentKbps <= 0 || kbps_ < std::max(double(limits_.startKbps), 1.5 * sample.sentKbps)) {
            // Grow while the encoder could use more: a static screen must not
            // pile up a rate the link never carried.
            const double growth = std::pow(kGrowthPerSecond, std::clamp(sample.intervalMs, 0.0, 2000.0) / 1000.0);
            kbps_ = std::min(limits_.maxKbps, int(std::lround(kbps_ * growth + 5)));
        }
    } else {
        // Some loss or a queue starting to build: hold.
        justCut_ = false;
        goodIntervals_ = 0;
    }
    lastLoss_ = loss;
    lastQueueingMs_ = queueingMs;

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
