/*
 * Stands in for media::MediaPlayer in the window tests. The newest instance is reachable through
 * last, so a test can set answers and read calls after the window has created it. Commands append
 * text to calls in arrival order. String queries throw platform::Error when their optional is
 * empty, and the two mute flags make mute reads or writes throw.
 */
#pragma once

#include "platform/media/MediaPlayer.h"
#include "platform/Error.h"

#include <optional>
#include <string>
#include <vector>

// A player double whose every query can fail, recording the commands it gets
// in order. Queries answer with the texts a test sets; std::nullopt fails.
class FakePlayer : public media::MediaPlayer
{
public:
    FakePlayer() { last = this; }
    ~FakePlayer() override
    {
        // Clears last only if it still points here, so destroying an older double leaves a newer
        // one reachable.
        if (last == this)
            last = nullptr;
    }

    static inline FakePlayer *last = nullptr;

    std::optional<std::string> statusText = "Playing";
    std::optional<std::string> position = "01:07";
    std::optional<std::string> mediaName = "Station - Song";
    bool muted = false;
    bool playing = false;
    bool failMuteRead = false;
    bool failMuteWrite = false;
    std::vector<std::string> calls;

    void close() override { calls.push_back("close"); }
    void setURL(const std::string &url) override { calls.push_back("URL=" + url); }
    std::string URL() const override { return {}; }
    void play() override { calls.push_back("play"); }
    std::string currentPositionString() const override { return answer(position); }
    int volume() const override { return 50; }
    void setVolume(int volume) override { calls.push_back("volume=" + std::to_string(volume)); }
    bool mute() const override
    {
        if (failMuteRead)
            throw platform::Error("mute unreadable");
        return muted;
    }
    void setMute(bool mute) override
    {
        // Logged before the failure check, so a failing write still shows in calls but leaves
        // muted unchanged.
        calls.push_back(mute ? "mute=true" : "mute=false");
        if (failMuteWrite)
            throw platform::Error("mute unwritable");
        muted = mute;
    }
    std::string status() const override { return answer(statusText); }
    bool isPlaying() const override { return playing; }
    std::string currentMediaName() const override { return answer(mediaName); }

private:
    static std::string answer(const std::optional<std::string> &value)
    {
        if (!value)
            throw platform::Error("query failed");
        return *value;
    }
};
