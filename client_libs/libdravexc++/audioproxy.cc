// The audio proxy class.
#include "dravex/dravexc++.h"

namespace DravexCc {

// Keeps the library's audio proxy open from the constructor until Unsubscribe or the destructor.
// Commands and requests hold the connection's mutex while they call the library, and requests pass
// their result to CheckRequest, which throws on failure. Answers and pushed data fill the record
// behind mDevice, so a request or DravexClient::Read has to come before the accessors have
// anything to show. The accessors read through mDevice and need an open proxy.
AudioProxy::AudioProxy(DravexClient* aPc, unsigned aIndex)
    : ClientProxy(aPc, aIndex), mDevice(nullptr) {
  Subscribe(aIndex);
}

AudioProxy::~AudioProxy() { Unsubscribe(); }

void AudioProxy::Subscribe(unsigned aIndex) {
  // Open throws before the assignment when creating or subscribing fails, so mDevice then keeps
  // its old value, which is null when the constructor calls.
  mDevice = Open(dravexc_audio_create, dravexc_audio_subscribe, dravexc_audio_destroy,
                 aIndex, "AudioProxy::AudioProxy()");
  mInfo = &mDevice->info;
}

void AudioProxy::Unsubscribe() {
  // Close does nothing for a null mDevice and sets it to null when done, so the destructor may
  // follow an explicit Unsubscribe.
  Close(mDevice, dravexc_audio_unsubscribe, dravexc_audio_destroy);
}

void AudioProxy::PlayWav(unsigned aDataCount, uint8_t* aData, unsigned aFormat) {
  auto lock = Lock();
  dravexc_audio_wav_play_cmd(mDevice, aDataCount, aData, aFormat);
}

void AudioProxy::SetWavStremRec(bool aState) {
  auto lock = Lock();
  dravexc_audio_wav_stream_rec_cmd(mDevice, aState ? 1 : 0);
}

void AudioProxy::PlaySample(int aIndex) {
  auto lock = Lock();
  dravexc_audio_sample_play_cmd(mDevice, aIndex);
}

void AudioProxy::PlaySeq(dravex_audio_seq* aTones) {
  auto lock = Lock();
  dravexc_audio_seq_play_cmd(mDevice, aTones);
}

void AudioProxy::SetMultMixerLevels(dravex_audio_mixer_channel_list* aLevels) {
  auto lock = Lock();
  dravexc_audio_mixer_multchannels_cmd(mDevice, aLevels);
}

void AudioProxy::SetMixerLevel(unsigned aIndex, float aAmplitude, unsigned char aActive) {
  auto lock = Lock();
  dravexc_audio_mixer_channel_cmd(mDevice, aIndex, aAmplitude, aActive);
}

void AudioProxy::RecordWav() {
  auto lock = Lock();
  // The lock lasts to the end of the method, so CheckRequest fetches the library's error text
  // before another call on this connection can run.
  CheckRequest(dravexc_audio_wav_rec(mDevice), "AudioProxy::RecordWav");
}

void AudioProxy::LoadSample(int aIndex, unsigned aDataCount, uint8_t* aData,
                            unsigned aFormat) {
  auto lock = Lock();
  CheckRequest(dravexc_audio_sample_load(mDevice, aIndex, aDataCount, aData, aFormat),
               "AudioProxy::LoadSample");
}

void AudioProxy::GetSample(int aIndex) {
  auto lock = Lock();
  CheckRequest(dravexc_audio_sample_retrieve(mDevice, aIndex), "AudioProxy::GetSample");
}

void AudioProxy::RecordSample(int aIndex, unsigned aLength) {
  auto lock = Lock();
  CheckRequest(dravexc_audio_sample_rec(mDevice, aIndex, aLength),
               "AudioProxy::RecordSample");
}

void AudioProxy::GetMixerLevels() {
  auto lock = Lock();
  CheckRequest(dravexc_audio_get_mixer_levels(mDevice), "AudioProxy::GetMixerLevels");
}

void AudioProxy::GetMixerDetails() {
  auto lock = Lock();
  CheckRequest(dravexc_audio_get_mixer_details(mDevice), "AudioProxy::GetMixerDetails");
}

unsigned AudioProxy::GetMixerDetailsCount() const {
  return GetVar(mDevice->mixer_details_count);
}

// Reads what the request of the same name fetched. Test and copy share one lock, so the count
// cannot change between them: with a count of 2, indexes 0 and 1 pass, while 2 or -1 throws.
dravex_audio_mixer_channel_detail AudioProxy::GetMixerDetails(int aIndex) const {
  auto lock = Lock();
  if (aIndex < 0 || static_cast<uint32_t>(aIndex) >= mDevice->mixer_details_count)
    throw DravexError("AudioProxy::GetMixerDetails", "index out of range", -1);
  return mDevice->mixer_details[aIndex];
}

unsigned AudioProxy::GetChannelCount() const {
  return GetVar(mDevice->mixer_data.channels_count);
}

dravex_audio_mixer_channel AudioProxy::GetChannel(int aIndex) const {
  auto lock = Lock();
  if (aIndex < 0 || static_cast<uint32_t>(aIndex) >= mDevice->mixer_data.channels_count)
    throw DravexError("AudioProxy::GetChannel", "index out of range", -1);
  return mDevice->mixer_data.channels[aIndex];
}

unsigned AudioProxy::GetState() const { return GetVar(mDevice->state); }

bool AudioProxy::GetRow(unsigned aIndex, dravex_audio_mixer_channel* aChannel,
                        unsigned char* aType, std::string* aName) const {
  auto lock = Lock();
  // A row needs an entry in both lists: with 3 channels and 2 details, row 2 gives false and the
  // outputs stay untouched.
  if (aIndex >= mDevice->mixer_data.channels_count ||
      aIndex >= mDevice->mixer_details_count)
    return false;
  *aChannel = mDevice->mixer_data.channels[aIndex];
  const dravex_audio_mixer_channel_detail& d = mDevice->mixer_details[aIndex];
  *aType = d.type;
  // The name up to its NUL, and never beyond its count.
  aName->clear();
  // Copying the characters here lets the caller print the name after the lock is gone, when the
  // record may have changed.
  for (uint32_t i = 0; i < d.name_count && d.name && d.name[i]; i++) aName->push_back(d.name[i]);
  return true;
}

// Takes the mutex anew in each accessor call and does not hold it while writing. Holding it across
// the calls would deadlock, since the mutex is not recursive.
std::ostream& operator<<(std::ostream& os, const AudioProxy& a) {
  std::streamsize precision = os.precision(3);
  std::ios_base::fmtflags flags = os.flags();
  os << std::fixed;
  unsigned details = a.GetMixerDetailsCount();
  unsigned channels = a.GetChannelCount();
  unsigned n = channels < details ? channels : details;
  unsigned state = a.GetState();
  os << n << " channels:" << std::endl;
  os << "Index\tValue\tState\tType\tName" << std::endl;
  for (unsigned i = 0; i < n; i++) {
    dravex_audio_mixer_channel channel;
    unsigned char type;
    std::string name;
    // A row that went away since the counts were read is left out.
    if (!a.GetRow(i, &channel, &type, &name)) continue;
    os << i << "\t" << channel.amplitude << "\t" << static_cast<char>(channel.active) << "\t"
       << static_cast<char>(type) << "\t" << name << std::endl;
  }
  os << "State:\t";
  // The bits are independent: 3 prints both words, 4 prints neither, and only 0 counts as stopped.
  if (state & DRAVEX_AUDIO_STATE_PLAYING) os << "Playing\t";
  if (state & DRAVEX_AUDIO_STATE_RECORDING) os << "Recording";
  if (state == 0) os << "Stopped";
  os << std::endl;
  os.precision(precision);
  os.flags(flags);
  return os;
}

}  // namespace DravexCc
