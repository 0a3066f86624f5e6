#pragma once

#include <QtGlobal>

#include <algorithm>

// A rate with a burst: what a bucket starts with and holds at most, and how fast it fills.
struct TokenRate {
    double burst;
    double perSecond;
};

// Tokens spent one at a time and refilled at a rate, on a millisecond clock the owner keeps.
// A bucket never used holds a full burst. The rate is the owner's, given at each use, so that
// a bucket is two numbers (a record per address keeps a few).
class TokenBucket {
public:
    // The tokens there would be at nowMs.
    double available(const TokenRate& rate, qint64 nowMs) const {
        return tokens_ < 0 ? rate.burst
                           : std::min(rate.burst, tokens_ + double(nowMs - refilledAt_) *
                                                                rate.perSecond / 1000.0);
    }
    // Fills the bucket up to nowMs; true when it holds a whole token then.
    bool refill(const TokenRate& rate, qint64 nowMs) {
        tokens_ = available(rate, nowMs);
        refilledAt_ = nowMs;
        return tokens_ >= 1;
    }
    // Spends one token when there is one at nowMs.
    bool take(const TokenRate& rate, qint64 nowMs) {
        if (!refill(rate, nowMs))
            return false;
        tokens_ -= 1;
        return true;
    }
    // Spends one token at nowMs whether or not a whole one is there (a turn that was held and
    // goes now), leaving the bucket empty rather than below.
    void spend(const TokenRate& rate, qint64 nowMs) {
        refill(rate, nowMs);
        tokens_ = std::max(0.0, tokens_ - 1);
    }
    // What the last refill left, without filling it further.
    bool emptyAtLastRefill() const { return tokens_ >= 0 && tokens_ < 1; }

private:
    double tokens_ = -1; // -1: never used, a full burst
    qint64 refilledAt_ = 0;
};
