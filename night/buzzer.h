// The buzzer: a sound on the first press of each round, and a softer one when later places
// are entered. What plays the sound is a seam (SoundOutput): the program's speaker output
// through Qt Multimedia, or a recorder in the tests, which never need a sound card.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "round/round.h"

class QAudioFormat;

namespace zebbo {

enum class BuzzerSound { FirstPress, LaterPress };

// Plays a sound and returns at once; a sound asked for while the same one still plays starts
// it again.
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    virtual void Play(BuzzerSound sound) = 0;
};

// The sound, synthesised: 16-bit or float samples in the format given (any rate, any number
// of channels). The first press gets 0.6 s of a rasping two-tone buzz, a later place a
// 0.12 s soft beep at a fifth of its loudness.
QByteArray SynthesiseSound(BuzzerSound sound, const QAudioFormat& format);

// The default sound output of the machine. Without one (no sound card, no sound server) it
// says so once through `report` (default: one line on standard error) and stays silent.
std::unique_ptr<SoundOutput> MakeSpeakerOutput(std::function<void(const QString&)> report = {});

// Decides what the round sounds like: a report that enters the round's first press buzzes,
// one that enters only later presses beeps once, a false start alone is silent (a jammed
// button must not sound like a win). Nothing when switched off.
class Buzzer : public RoundObserver {
  public:
    Buzzer(SoundOutput* output, bool on) : output_(output), on_(on) {}
    void PlacesEntered(const Round& round, std::size_t first) override;

  private:
    SoundOutput* output_;
    bool on_;
};

}  // namespace zebbo
