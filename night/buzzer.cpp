/*
 * Computes the samples of two sounds once, in the sound device's own format, and plays them on
 * demand. A round's report reaches Buzzer::PlacesEntered, which picks at most one sound and hands
 * it to the output. The speaker output prepares a buffer and a sink for each sound when it is
 * constructed, so a press only rewinds and starts one. When there is no device, or a sink fails,
 * it reports that once and the round goes on without sound.
 */
#include "night/buzzer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "night/standard_error.h"

namespace zebbo {

// Fills the buffer frame by frame, computing one value per frame and converting it to the device's
// sample type. At 48000 Hz, stereo and 16 bits, the first press gives 0.6 * 48000 = 28800 frames,
// so 28800 * 2 * 2 = 115200 bytes.
QByteArray SynthesiseSound(BuzzerSound sound, const QAudioFormat& format) {
    const int rate = format.sampleRate();
    const int channels = std::max(1, format.channelCount());
    const bool first = sound == BuzzerSound::FirstPress;
    const double seconds = first ? 0.6 : 0.12;
    const double loudness = first ? 0.5 : 0.1;
    const int frames = static_cast<int>(seconds * rate);
    const int bytes = format.bytesPerSample();
    QByteArray data(static_cast<qsizetype>(frames) * channels * bytes, '\0');
    char* out = data.data();
    for (int n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        double value = 0;
        if (first) {
            // Two square-ish tones a little apart beat against each other: a game-show rasp.
            const auto square = [t](double hz) {
                // tanh flattens the peaks of a sine scaled by 4 (tanh(4) is about 0.999) and keeps
                // the tone within -1 to 1. Half the sum of two such tones stays in that range too,
                // so the integer conversions below cannot overflow.
                return std::tanh(4 * std::sin(2 * std::numbers::pi * hz * t));
            };
            // The two tones differ by 13 Hz, so they beat 13 times a second, about 8 times in the
            // 0.6 s.
            value = 0.5 * (square(220) + square(233));
        } else {
            value = std::sin(2 * std::numbers::pi * 880 * t);
        }
        // 5 ms rise and fall, so the sound starts and ends without a click.
        const double edge = 0.005;
        // The smallest of the three wins: 2.5 ms after the start it is 0.5, from 5 ms on it is 1,
        // and the last 5 ms mirror the rise.
        const double envelope = std::min({1.0, t / edge, (seconds - t) / edge});
        value *= loudness * std::max(0.0, envelope);
        // Channels are interleaved: each gets the same value, and out moves on by one sample per
        // channel, not per frame.
        for (int c = 0; c < channels; ++c, out += bytes) {
            if (format.sampleFormat() == QAudioFormat::Float) {
                const float sample = static_cast<float>(value);
                std::memcpy(out, &sample, sizeof sample);
            } else if (format.sampleFormat() == QAudioFormat::Int32) {
                // The scaling is done in double, which holds 2147483647 exactly; a float would
                // round it up beyond the range of the integer.
                const auto sample = static_cast<std::int32_t>(value * 2147483647.0);
                std::memcpy(out, &sample, sizeof sample);
            } else if (format.sampleFormat() == QAudioFormat::UInt8) {
                *out = static_cast<char>(static_cast<std::uint8_t>(128 + value * 127));
            } else {
                const auto sample = static_cast<std::int16_t>(value * 32767.0);
                std::memcpy(out, &sample, sizeof sample);
            }
        }
    }
    return data;
}

namespace {

// Qt's sound system warns in its own words when it finds no sound server (and more); the
// buzzer says it once, in one line of its own, instead.
class QuietQtMessages {
  public:
    // Installing a handler returns the one before it, which the destructor puts back; copying is
    // deleted because a second restore could come at the wrong time.
    QuietQtMessages() : previous_(qInstallMessageHandler(Drop)) {}
    ~QuietQtMessages() { qInstallMessageHandler(previous_); }
    QuietQtMessages(const QuietQtMessages&) = delete;
    QuietQtMessages& operator=(const QuietQtMessages&) = delete;

  private:
    static void Drop(QtMsgType, const QMessageLogContext&, const QString&) {}
    QtMessageHandler previous_;
};

// One sink per sound, so that a later place's beep does not cut the first press's buzz.
class SpeakerOutput : public SoundOutput {
  public:
    explicit SpeakerOutput(std::function<void(const QString&)> report)
        : report_(std::move(report)) {
        // A scoped guard, so the previous handler also comes back on the early return below.
        const QuietQtMessages quiet;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            // Both sinks stay null after this return, which is what makes Play do nothing.
            Report(QStringLiteral("no sound output found; the buzzer stays silent"));
            return;
        }
        const QAudioFormat format = device.preferredFormat();
        for (const BuzzerSound sound : {BuzzerSound::FirstPress, BuzzerSound::LaterPress}) {
            Voice& voice = voices_[Index(sound)];
            voice.samples = SynthesiseSound(sound, format);
            voice.buffer.setData(voice.samples);
            voice.sink = std::make_unique<QAudioSink>(device, format);
            // A sound server that goes away or refuses the stream is found out later.
            QAudioSink* sink = voice.sink.get();
            // The sink is also the context object, so the connection ends with it. Capturing this
            // relies on the output owning its sinks and therefore outliving them.
            QObject::connect(sink, &QAudioSink::stateChanged, sink, [this, sink] {
                if (sink->error() == QAudio::OpenError || sink->error() == QAudio::FatalError)
                    Report(QStringLiteral("the sound output failed; the buzzer stays silent"));
            });
        }
    }
    ~SpeakerOutput() override {
        for (Voice& voice : voices_)
            if (voice.sink) voice.sink->stop();
    }

    void Play(BuzzerSound sound) override {
        Voice& voice = voices_[Index(sound)];
        if (!voice.sink) return;
        const QuietQtMessages quiet;
        // The order matters: the sink lets go of the buffer before it is closed, and reopening
        // puts the read position back at 0. Without that, a second play would start where the last
        // one stopped reading.
        voice.sink->stop();
        voice.buffer.close();
        voice.buffer.open(QIODevice::ReadOnly);
        voice.sink->start(&voice.buffer);  // pulls the samples from the event loop
    }

  private:
    // Members are destroyed in reverse order, so the sink goes before the buffer it reads from.
    // Keep it last.
    struct Voice {
        QByteArray samples;
        QBuffer buffer;
        std::unique_ptr<QAudioSink> sink;
    };
    static std::size_t Index(BuzzerSound sound) { return sound == BuzzerSound::FirstPress ? 0 : 1; }

    // One line at most, whatever goes wrong how often.
    void Report(const QString& message) {
        if (reported_) return;
        reported_ = true;
        report_(message);
    }

    std::function<void(const QString&)> report_;
    std::array<Voice, 2> voices_;
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<SoundOutput> MakeSpeakerOutput(std::function<void(const QString&)> report) {
    return std::make_unique<SpeakerOutput>(
        report ? std::move(report) : std::function<void(const QString&)>(ReportOnStandardError));
}

// Looks only at the places from index first on, those this report added. If it adds room places 1
// and 2 together, both flags are set and only the first-press sound plays. A place whose roomPlace
// is below 1 sets neither flag.
void Buzzer::PlacesEntered(const Round& round, std::size_t first) {
    if (!on_ || output_ == nullptr) return;
    bool firstPress = false, laterPress = false;
    for (std::size_t k = first; k < round.Places().size(); ++k) {
        const Place& p = round.Places()[k];
        firstPress = firstPress || p.roomPlace == 1;
        laterPress = laterPress || p.roomPlace > 1;
    }
    if (firstPress)
        output_->Play(BuzzerSound::FirstPress);
    else if (laterPress)
        output_->Play(BuzzerSound::LaterPress);
}

}  // namespace zebbo
