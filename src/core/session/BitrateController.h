#pragma once

#include <QtGlobal>

#include <deque>

namespace corvane {

// Sender-side rate adaptation from RTCP receiver reports: the encoder rate
// follows the loss and the queueing delay the other side reports, and the
// frame rate drops when the rate is low or the loss heavy, so that a slow or
// lossy link degrades the picture instead of freezing it.
//
// Fed once per report interval (about a second). Pure logic.
class BitrateController {
public:
    struct Limits {
        int minKbps = 150;
        int startKbps = 2500;
        int maxKbps = 8000;
        int minFps = 10;
        int maxFps = 30;
    };

    struct Sample {
        double fractionLost = 0; // 0..1, of the interval
        double roundTripMs = -1; // -1 when unknown
        double sentKbps = 0;     // what the encoder actually produced
        double intervalMs = 1000; // since the previous sample
    };

    BitrateController() : BitrateController(Limits{}) {}
    explicit BitrateController(const Limits& limits);

    // Takes one interval's figures; returns true when the bitrate or the frame
    // rate changed.
    bool update(const Sample& sample);

    int bitrateKbps() const { return kbps_; }
    int framerate() const { return fps_; }
    const Limits& limits() const { return limits_; }
    // The round trip the link has when it is not congested (ms, -1 unknown).
    double baseRoundTripMs() const;

    // Loss above which the rate is cut, and below which it may grow.
    static constexpr double kHighLoss = 0.10;
    static constexpr double kLowLoss = 0.02;
    // Loss at which the frame rate is lowered whatever the rate.
    static constexpr double kHeavyLoss = 0.20;
    // Queueing delay (round trip above its base) taken as an overused link,
    // and the one above which the rate stops growing.
    static constexpr double kOveruseDelayMs = 60;
    static constexpr double kHoldDelayMs = 25;
    // Growth per second on a clean link.
    static constexpr double kGrowthPerSecond = 1.08;

private:
    int framerateFor(int kbps) const;

    Limits limits_;
    int kbps_;
    int fps_;
    int holdIntervals_ = 0;  // no increase for this many intervals after a cut
    bool justCut_ = false;   // the last interval cut the rate
    double lastLoss_ = 0;
    double lastQueueingMs_ = 0;
    int goodIntervals_ = 0;  // consecutive intervals without loss or delay
    std::deque<double> rtts_; // recent round trips, for the base
};

} // namespace corvane
